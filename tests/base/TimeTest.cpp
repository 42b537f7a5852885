#include "base/Time.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Iso8601, ReadsOnlyDatesAndTimesThatExist) {
    struct Case {
        const char* text;
        const char* utc;  // what it denotes, written back; null when refused
    };
    const Case cases[] = {
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},  // leap year
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},  // divisible by 400
        {"2025-04-30T23:59:59Z", "2025-04-30T23:59:59Z"},
        {"2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00Z"},  // the offset carries it into next year
        {"2025-02-31T00:00:00Z", nullptr},                      // would become 3 March
        {"2025-02-29T00:00:00Z", nullptr},                      // not a leap year
        {"1900-02-29T00:00:00Z", nullptr},                      // divisible by 100 only
        {"2025-04-31T00:00:00Z", nullptr},
        {"2025-00-10T00:00:00Z", nullptr},
        {"2025-13-10T00:00:00Z", nullptr},
        {"2025-01-00T00:00:00Z", nullptr},
        {"2025-01-01T24:00:00Z", nullptr},
        {"2025-01-01T00:60:00Z", nullptr},
        {"2025-01-01T00:00:00+24:00", nullptr},
        {"2025-01-01T00:00:00+01:60", nullptr},
        {"2025-01-01T00:00:00", nullptr},  // no zone
        {"2025-01-01 00:00:00Z", nullptr},
    };
    for (const auto& c : cases) {
        auto t = timefmt::parseIso8601(c.text);
        if (!c.utc) {
            EXPECT_FALSE(t) << c.text;
            continue;
        }
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(timefmt::iso8601(*t), c.utc) << c.text;
    }
}

TEST(Iso8601, StampsAreFixedWidthWithMillisecondsAndReadBack) {
    auto t = *timefmt::parseIso8601("2026-01-01T00:00:00.5Z");
    EXPECT_EQ(Timestamp::format(t), "2026-01-01T00:00:00.500Z");
    EXPECT_EQ(timefmt::parseIso8601(Timestamp::format(t)), t);
}

}  // namespace
}  // namespace velmora
