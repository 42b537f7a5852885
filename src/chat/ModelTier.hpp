#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The model tier a turn asks for; written as its text value ("standard").
enum class ModelTier { standard };

inline const char* rawValue(ModelTier) {
    return "standard";
}
inline std::optional<ModelTier> modelTierFromRaw(std::string_view text) {
    if (text == "standard") return ModelTier::standard;
    return std::nullopt;
}

}  // namespace velmora
