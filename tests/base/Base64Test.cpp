/*
 * Checks the Base64 encoder and its two decoders in the standard and the unpadded URL-safe
 * variant. Fixed pairs, round trips and malformed texts first pin the strict decoder, which then
 * serves as the reference for the public one. That one writes into a caller's buffer, so
 * decodePublic wraps it to return the same optional string and the two results compare directly,
 * refusals included.
 */
#include "base/Base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

TEST(Base64, EncodesBothVariantsAsRfc4648Writes) {
    struct Case {
        std::string bytes, standard, urlSafe;
    };
    // The last two rows reach the symbols on which the alphabets differ: FB FF splits into the
    // six-bit values 62, 63 and 60, giving "+/8" or "-_8".
    const Case cases[] = {{"", "", ""},
                          {"f", "Zg==", "Zg"},
                          {"fo", "Zm8=", "Zm8"},
                          {"foo", "Zm9v", "Zm9v"},
                          {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                          {"\xFB\xFF", "+/8=", "-_8"},
                          {"\xFB\xEF\xBE", "++++", "----"}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64(c.bytes), c.standard);
        EXPECT_EQ(encodeBase64(c.bytes, Base64Variant::UrlSafeNoPadding), c.urlSafe);
        EXPECT_EQ(decodeBase64Strict(c.standard), c.bytes) << c.standard;
        EXPECT_EQ(decodeBase64Strict(c.urlSafe, Base64Variant::UrlSafeNoPadding), c.bytes) << c.urlSafe;
    }
}

TEST(Base64, EveryLengthRoundTrips) {
    // A fixed seed keeps the bytes the same on each run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        for (auto variant : {Base64Variant::Standard, Base64Variant::UrlSafeNoPadding})
            EXPECT_EQ(decodeBase64Strict(encodeBase64(bytes, variant), variant), bytes) << length;
    }
}

TEST(Base64, StrictDecodingRefusesAnythingButTheVariantsExactForm) {
    // "Zh==" is refused for its leftover bits: "f" fills "Z" and two bits of the next symbol,
    // whose other four must be zero, as in "Zg==".
    for (const char* bad :
         {"A", "AB=", "A===", "AB=C", "=ABC", "AB C", "AB\nCD==", "AB-_", "QUJD\r\n", "Zg", "Zh=="})
        EXPECT_FALSE(decodeBase64Strict(bad)) << bad;
    for (const char* bad : {"Zg==", "+/8", "Z", "Zm 8", "Zh"})
        EXPECT_FALSE(decodeBase64Strict(bad, Base64Variant::UrlSafeNoPadding)) << bad;
}

std::optional<std::string> decodePublic(std::string_view text) {
    std::string out(decodedCapacity(text), '\0');
    auto n = decodeBase64StandardPublicInto(
        text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    if (!n) return std::nullopt;
    // Cut to the count the decoder returned, or unused capacity would stay as trailing zero bytes
    // and break the comparison.
    out.resize(*n);
    return out;
}

// The fast reader for data that is not secret must agree with the strict reader on every text:
// encoded bytes of every length, and random texts from an alphabet rich in padding and strays.
TEST(Base64, PublicDecodingAgreesWithStrictDecoding) {
    std::mt19937 rng(11);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        EXPECT_EQ(decodePublic(encodeBase64(bytes)), bytes) << length;
    }
    const std::string_view symbols = "AZgw+/8=Q= -_\n";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 13, so both whole groups of four and broken ones occur.
        std::string text(rng() % 14, '\0');
        for (auto& c : text) c = symbols[rng() % symbols.size()];
        ASSERT_EQ(decodePublic(text), decodeBase64Strict(text)) << text;
    }
    for (const char* text :
         {"A", "AB=", "A===", "AB=C", "=ABC", "Zg", "Zh==", "Zg==Zg==", "Zm8", "Zm9v=", "Zm8=", "Zg=="})
        EXPECT_EQ(decodePublic(text), decodeBase64Strict(text)) << text;
    // Bytes outside ASCII are no part of the alphabet (the constant-time reader of this libsodium
    // takes them for "/").
    for (const char* text : {"8\xC3w8", "\xC3\xA9==", "Zm9v\x80\x80=="})
        EXPECT_FALSE(decodePublic(text)) << text;
    std::uint8_t small[2];
    // "Zm9v" decodes to the three bytes of "foo", one more than fits.
    EXPECT_FALSE(decodeBase64StandardPublicInto("Zm9v", small));  // the buffer cannot hold it
}

}  // namespace
}  // namespace velmora
