#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Base64 as RFC 4648 writes it: the standard alphabet with "=" padding, or the URL-safe alphabet
// without padding that tokens use.
enum class Base64Variant { Standard, UrlSafeNoPadding };

std::string encodeBase64(std::span<const std::uint8_t> bytes,
                         Base64Variant variant = Base64Variant::Standard);
std::string encodeBase64(std::string_view bytes, Base64Variant variant = Base64Variant::Standard);

// Decodes exactly the variant's form (its alphabet, padding as the variant requires, unused bits zero,
// no line breaks or other characters); nothing when the text is not exactly that.
std::optional<std::string> decodeBase64Strict(std::string_view text,
                                              Base64Variant variant = Base64Variant::Standard);

}  // namespace velmora
