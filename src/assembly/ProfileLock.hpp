#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// An exclusive hold on a profile folder, kept for as long as the object lives: a lock on a file in
// the folder that the system releases when the holder ends, however it ends. Another holder, in this
// process or another, is refused while one holds it.
class ProfileLock {
  public:
    static constexpr const char* kFileName = ".velmora.lock";
    // The refusal when another holder has it.
    static constexpr const char* kInUse = "it is in use by another running Velmora";

    // Tries once, without waiting; creates the folder when it is missing. `held()` tells the outcome.
    // A lock file that is a link or anything but a regular file is refused, never followed.
    explicit ProfileLock(const std::filesystem::path& folder);
    // The same in the folder open at `folderDescriptor` (an open folder, kept by the caller), whatever
    // its path names meanwhile; `folder` only names it in the refusal.
    ProfileLock(int folderDescriptor, const std::filesystem::path& folder);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // The lock file, open while it is held (-1 otherwise).
    int descriptor() const { return fd_; }
    // Why the lock is not held ("it is in use by another running Velmora", or the system's error);
    // empty when it is.
    const std::string& refusal() const { return refusal_; }

  private:
    void take(int folderDescriptor, const std::filesystem::path& folder);

    int fd_ = -1;
    std::string refusal_;
};

}  // namespace velmora
