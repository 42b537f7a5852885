#pragma once

#include <filesystem>

#include "adapters/MemoryDefaults.hpp"

namespace velmora {

// User defaults kept in one JSON file, "defaults.json" in $XDG_CONFIG_HOME/Velmora (else
// ~/.config/Velmora). Loaded once; every change is written through atomically. A file that cannot
// be read starts empty and is kept beside itself as a ".corrupt-…" copy before the first write.
class FileDefaults final : public MemoryDefaults {
  public:
    explicit FileDefaults(std::filesystem::path file = defaultLocation());

    static std::filesystem::path defaultLocation();
    const std::filesystem::path& file() const { return file_; }

  private:
    void changed(const std::map<std::string, nlohmann::json>& values) override;

    std::filesystem::path file_;
    bool writable_ = true;
};

}  // namespace velmora
