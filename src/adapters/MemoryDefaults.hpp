#pragma once

#include <map>
#include <mutex>

#include "platform/Defaults.hpp"

namespace velmora {

// User defaults held in memory only (tests, and the base of the file-backed store).
class MemoryDefaults : public Defaults {
  public:
    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, const nlohmann::json& value) override;
    void remove(const std::string& key) override;

  protected:
    // Called with the lock held after every change.
    virtual void changed(const std::map<std::string, nlohmann::json>&) {}
    void replaceAll(std::map<std::string, nlohmann::json> values);

    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace velmora
