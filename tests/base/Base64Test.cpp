#include "base/Base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

TEST(Base64, EncodesBothVariantsAsRfc4648Writes) {
    struct Case {
        std::string bytes, standard, urlSafe;
    };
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
    std::mt19937 rng(7);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        for (auto variant : {Base64Variant::Standard, Base64Variant::UrlSafeNoPadding})
            EXPECT_EQ(decodeBase64Strict(encodeBase64(bytes, variant), variant), bytes) << length;
    }
}

TEST(Base64, StrictDecodingRefusesAnythingButTheVariantsExactForm) {
    for (const char* bad :
         {"A", "AB=", "A===", "AB=C", "=ABC", "AB C", "AB\nCD==", "AB-_", "QUJD\r\n", "Zg", "Zh=="})
        EXPECT_FALSE(decodeBase64Strict(bad)) << bad;
    for (const char* bad : {"Zg==", "+/8", "Z", "Zm 8", "Zh"})
        EXPECT_FALSE(decodeBase64Strict(bad, Base64Variant::UrlSafeNoPadding)) << bad;
}

}  // namespace
}  // namespace velmora
