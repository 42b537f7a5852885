#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assembly/ProfileLock.hpp"
#include "base/HeldFolder.hpp"
#include "base/ReadOnlyFolders.hpp"

namespace velmora {

// The profile folder of one run, settled before anything reads it, and held for the run.
//
// The embedded services keep their own profile, never the hosted one: a folder that is, holds or
// lies inside the hosted profile is replaced, for the run, by a temporary folder of its own that
// goes when the run ends. A folder that an embedded run creates carries a mark, and only such a
// folder is ever emptied by a fresh start: an absolute path that is no link, whose lock this run
// holds, and then only the names the application itself writes there. Everything else in it stays.
class ProfileFolder {
  public:
    // The mark an embedded run leaves in a profile folder it created.
    static constexpr const char* kMarkName = ".velmora-demo-profile";

    // Moments of the start at which a test may change what the paths name.
    struct Hooks {
        // Once this run has made the folder (or found it), before it opens it.
        std::function<void()> made;
        // Once the folder is open, before anything is done in it.
        std::function<void()> opened;
    };

    // Sets VELMORA_SUPPORT_DIR to the folder of the run (the named one, else the environment's, else
    // the platform's support folder for the hosted services and "Velmora-demo" beside it for the
    // embedded ones), takes its lock, and empties it when `fresh` and every condition above holds.
    // Without the lock, the run writes nothing in the profile nor in the settings of its services.
    ProfileFolder(bool embedded, const std::optional<std::filesystem::path>& named, bool fresh,
                  const Hooks& hooks = {});
    ~ProfileFolder();
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

    const ProfileLock& lock() const { return *lock_; }

  private:
    // Empties the open folder `dir` of `folder` (-1: not open, or `linked`) when every condition holds.
    void startFresh(const std::filesystem::path& folder, int dir, bool linked);

    std::filesystem::path temporary_;  // made for this run, removed at its end
    std::unique_ptr<ProfileLock> lock_;
    // The folder open while its lock is held: every removal of the run in its own folders goes through it.
    std::unique_ptr<HeldFolder> held_;
    // Without the lock the run only reads the profile and its settings: nothing there is written,
    // swept or removed.
    std::vector<std::unique_ptr<ReadOnlyFolder>> readOnly_;
};

}  // namespace velmora
