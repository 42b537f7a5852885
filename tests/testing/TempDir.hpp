#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Points the support folder (VELMORA_SUPPORT_DIR) at a fresh temporary folder for its lifetime.
class ScopedSupportDir {
  public:
    ScopedSupportDir();
    ~ScopedSupportDir();
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace velmora::testing
