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
// The same reading straight into a caller's buffer, which must hold decodedCapacity(text) bytes:
// the number of bytes written, or nothing when the text is not exactly the variant's form.
std::optional<std::size_t> decodeBase64StrictInto(std::string_view text, std::span<std::uint8_t> out,
                                                  Base64Variant variant = Base64Variant::Standard);
// Accepts and writes exactly what decodeBase64StrictInto does with the standard variant, several
// times faster, but its time depends on the text: only for data that is not secret (audio samples),
// never for keys or tokens.
std::optional<std::size_t> decodeBase64StandardPublicInto(std::string_view text, std::span<std::uint8_t> out);
// An upper bound on the bytes the text decodes to.
constexpr std::size_t decodedCapacity(std::string_view text) {
    return text.size() / 4 * 3 + 3;
}

}  // namespace velmora
