#include "base/Base64.hpp"

#include <sodium.h>

namespace velmora {

namespace {
int sodiumVariant(Base64Variant variant) {
    return variant == Base64Variant::Standard ? sodium_base64_VARIANT_ORIGINAL
                                              : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}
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

std::optional<std::string> decodeBase64Strict(std::string_view text, Base64Variant variant) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No end pointer: the whole text must decode, so trailing characters are refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodiumVariant(variant)) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace velmora
