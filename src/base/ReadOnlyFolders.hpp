#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// Folders this process may read but must leave exactly as they are: a profile that another running
// Velmora holds is only looked at by this one. While an object lives, its folder and everything under
// it is read-only for every writer in the process (atomic writes, copies aside, sweeps and removals
// ask before they touch a file). A program runs one application, so the folder is its profile.
class ReadOnlyFolder {
  public:
    // `why`: what keeps this run from writing there ("another Velmora holds its profile"), for the
    // message of every write refused.
    ReadOnlyFolder(const std::filesystem::path& folder, std::string why);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    std::filesystem::path folder_;
    std::string why_;
};

// Whether this process may create, change or remove `path`: false when it is a read-only folder or
// lies inside one (links along the path resolved as far as they exist).
bool writableAt(const std::filesystem::path& path);
// Why `path` lies in a read-only folder (the reason that folder was given); nothing when it does not.
std::optional<std::string> readOnlyBecause(const std::filesystem::path& path);

}  // namespace velmora
