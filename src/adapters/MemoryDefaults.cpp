/*
 * Keeps JSON values by key under one mutex, which is still held when changed gets the whole map,
 * so an override must not call back into these methods.
 */
#include "adapters/MemoryDefaults.hpp"

namespace velmora {

std::optional<nlohmann::json> MemoryDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // A stored null, possible through replaceAll, counts as absent.
    if (it == values_.end() || it->second.is_null()) return std::nullopt;
    return it->second;
}

void MemoryDefaults::set(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
        values_.erase(key);
    } else {
        values_[key] = value;
    }
    changed(values_);
}

void MemoryDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    changed(values_);
}

void MemoryDefaults::replaceAll(std::map<std::string, nlohmann::json> values) {
    std::lock_guard lock(mutex_);
    // Does not call changed.
    values_ = std::move(values);
}

}  // namespace velmora
