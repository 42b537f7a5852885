#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

// The user's defaults: a flat store of property-list-like values (text, number, boolean, array,
// dictionary) by key.
class Defaults {
  public:
    virtual ~Defaults() = default;

    // The stored object, or nothing when the key holds none.
    virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, const nlohmann::json& value) = 0;
    virtual void remove(const std::string& key) = 0;

    // Typed readings with the platform's conversions.
    std::optional<std::string> string(const std::string& key) const;  // a text, or a number as text
    bool boolean(const std::string& key) const;                       // false when absent
    double number(const std::string& key) const;                      // 0 when absent
};

}  // namespace velmora
