#pragma once

#include <filesystem>

namespace velmora {

// Folders this process may read but must leave exactly as they are: a profile that another running
// Velmora holds is only looked at by this one. While an object lives, its folder and everything under
// it is read-only for every writer in the process (atomic writes, copies aside, sweeps and removals
// ask before they touch a file). A program runs one application, so the folder is its profile.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    std::filesystem::path folder_;
};

// Whether this process may create, change or remove `path`: false when it is a read-only folder or
// lies inside one (links along the path resolved as far as they exist).
bool writableAt(const std::filesystem::path& path);

}  // namespace velmora
