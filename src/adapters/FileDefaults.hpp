#pragma once

#include <filesystem>

#include "adapters/MemoryDefaults.hpp"

namespace velmora {

// User defaults kept in one JSON file, "defaults.json" in $XDG_CONFIG_HOME/Velmora (else
// ~/.config/Velmora). Loaded once; every change is written through atomically. A file that cannot
// be read starts empty and is kept beside itself as a ".corrupt-…" copy before the first write; a
// file over kMaxBytes is not read at all and is kept aside under that name without being copied.
class FileDefaults final : public MemoryDefaults {
  public:
    // Far above any real settings file (a few kilobytes), and small enough that parsing whatever
    // a file of that size holds stays within a modest amount of memory.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    explicit FileDefaults(std::filesystem::path file = defaultLocation());

    static std::filesystem::path defaultLocation();
    const std::filesystem::path& file() const { return file_; }

  private:
    void changed(const std::map<std::string, nlohmann::json>& values) override;

    std::filesystem::path file_;
    bool writable_ = true;
};

}  // namespace velmora
