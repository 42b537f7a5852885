#include "kernel/NumberText.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(NumberTextTest, NormalisesDecimalCommasAndTheThousandsShorthand) {
    const std::pair<const char*, const char*> cases[] = {
        {"1,5 dB", "1.5 dB"},
        {"1,000 Hz", "1.000 Hz"},  // a comma between digits is always a decimal comma
        {"a, b", "a, b"},
        {"1k2", "1200"},
        {" 2k ", "2000"},
        {"10k", "10000"},
        {"1K500", "1500"},
        {"1k05", "1050"},
        {"1k005", "1005"},
        {"1k2345", "1k2345"},  // more than three digits after the k
        {"k2", "k2"},
        {"1.5k", "1.5k"},
        {" -6 dB ", " -6 dB "},                              // other texts come back untrimmed
        {"99999999999999999999k", "99999999999999999999k"},  // too large: unchanged
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NumberText::normalized(in), out) << in;
}

}  // namespace
}  // namespace velmora
