#include "base/Base64.hpp"

#include <sodium.h>

#include <array>

namespace velmora {

namespace {
int sodiumVariant(Base64Variant variant) {
    return variant == Base64Variant::Standard ? sodium_base64_VARIANT_ORIGINAL
                                              : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}
// The standard alphabet's values; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kStandardValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes, Base64Variant variant) {
    const int v = sodiumVariant(variant);
    std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
    out.resize(out.size() - 1);  // the encoder's length counts the terminating NUL
    return out;
}

std::string encodeBase64(std::string_view bytes, Base64Variant variant) {
    return encodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        variant);
}

std::optional<std::size_t> decodeBase64StrictInto(std::string_view text, std::span<std::uint8_t> out,
                                                  Base64Variant variant) {
    if (out.size() < decodedCapacity(text)) return std::nullopt;
    std::size_t length = 0;
    // No end pointer: the whole text must decode, so trailing characters are refused.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodiumVariant(variant)) != 0)
        return std::nullopt;
    return length;
}

std::optional<std::size_t> decodeBase64StandardPublicInto(std::string_view text,
                                                          std::span<std::uint8_t> out) {
    if (out.size() < decodedCapacity(text)) return std::nullopt;
    // The characters of the alphabet run up to the padding (or the end); what follows must be exactly
    // the padding that the last group's length calls for, and nothing else.
    std::size_t n = 0;
    std::size_t written = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    while (n + 4 <= text.size()) {
        const std::uint32_t a = kStandardValues[in[n]], b = kStandardValues[in[n + 1]],
                            c = kStandardValues[in[n + 2]], d = kStandardValues[in[n + 3]];
        if (((a | b | c | d) & 0xC0) != 0) break;  // padding or a foreign character
        const std::uint32_t word = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = static_cast<std::uint8_t>(word >> 16);
        out[written + 1] = static_cast<std::uint8_t>(word >> 8);
        out[written + 2] = static_cast<std::uint8_t>(word);
        written += 3;
        n += 4;
    }
    // The last, short group: up to three characters of the alphabet.
    std::uint32_t acc = 0;
    std::size_t tail = 0;
    while (n < text.size() && kStandardValues[in[n]] != 0xFF) {
        if (tail == 3) return std::nullopt;  // a fourth would have made a whole group above
        acc = (acc << 6) | kStandardValues[in[n]];
        ++tail;
        ++n;
    }
    if (tail == 1) return std::nullopt;  // six bits make no byte
    if (tail == 2) {
        if ((acc & 0x0F) != 0) return std::nullopt;
        out[written++] = static_cast<std::uint8_t>(acc >> 4);
    } else if (tail == 3) {
        if ((acc & 0x03) != 0) return std::nullopt;
        out[written++] = static_cast<std::uint8_t>(acc >> 10);
        out[written++] = static_cast<std::uint8_t>(acc >> 2);
    }
    const std::size_t padding = tail == 0 ? 0 : 4 - tail;
    if (text.size() - n != padding) return std::nullopt;
    for (; n < text.size(); ++n)
        if (text[n] != '=') return std::nullopt;
    return written;
}

std::optional<std::string> decodeBase64Strict(std::string_view text, Base64Variant variant) {
    std::string out(decodedCapacity(text), '\0');
    auto length = decodeBase64StrictInto(
        text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), variant);
    if (!length) return std::nullopt;
    out.resize(*length);
    return out;
}

}  // namespace velmora
