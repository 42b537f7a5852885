/*
 * Pins how UnheardChanges merges repeated filings under one key, stops answering with them after
 * 1800 seconds, and finds them again from loosely written names. A flag passed beside the name
 * picks the output in place of a track. Times come in as arguments built by at(), so expiry is
 * checked without waiting, and each test starts from its own empty record.
 */
#include <gtest/gtest.h>

#include "audio/UnheardChanges.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

Clock::TimePoint at(std::chrono::seconds s) {
    return Clock::TimePoint{} + s;
}

TEST(UnheardChangesTest, FilingKeepsTheEarliestChangeForHalfAnHour) {
    UnheardChanges record;
    EXPECT_TRUE(record.isEmpty());
    record.file("bass", false, at(100s));
    record.file("bass", true, at(700s));  // ten minutes later
    EXPECT_EQ(record.entries.at("bass"), (UnheardChanges::Entry{at(100s), true}));
    // The true flag from 700 s survives this false one, and the age still counts from 100 s: 1901
    // - 100 = 1801 is past the limit below.
    record.file("bass", false, at(1900s));  // exactly 1800 s after: still the same wait
    EXPECT_EQ(record.entries.at("bass"), (UnheardChanges::Entry{at(100s), true}));

    EXPECT_TRUE(record.entry("bass", false, at(1900s)));
    EXPECT_FALSE(record.entry("bass", false, at(1901s)));  // expired, yet still stored
    EXPECT_FALSE(record.isEmpty());

    record.file("bass", false, at(1901s));  // an expired entry is replaced, with only the new flag
    EXPECT_EQ(record.entries.at("bass"), (UnheardChanges::Entry{at(1901s), false}));
}

TEST(UnheardChangesTest, ResolvesLooseTrackNames) {
    UnheardChanges record;
    record.file("lead vocal", true, at(0s));
    record.file("bass di", false, at(0s));
    struct Case {
        const char* name;
        std::optional<std::string> key;
    };
    const Case cases[]{
        {"lead vocal", "lead vocal"}, {"Lead Vocal ", "lead vocal"}, {"lead", std::nullopt},
        {"lead v", "lead vocal"},     {"ld vcl", "lead vocal"},      {"bass di #2", "bass di"},
        {"drums", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(record.key(c.name, false), c.key) << c.name;

    record.clear("drums", false);  // resolves to nothing: nothing changes
    EXPECT_EQ(record.entries.size(), 2u);
    // Clearing resolves names as key() does, so the shortened name removes the full entry.
    record.clear("lead v", false);
    EXPECT_FALSE(record.entries.contains("lead vocal"));
}

TEST(UnheardChangesTest, TheOutputIsItsOwnKey) {
    UnheardChanges record;
    EXPECT_EQ(record.key("Stereo Out", true), std::nullopt);
    record.file(UnheardChanges::outputKey(), true, at(0s));
    // One character longer than "output", so that plain word cannot equal the key.
    EXPECT_EQ(UnheardChanges::outputKey().size(), 7u);
    EXPECT_EQ(record.key("output", false), std::nullopt);  // no track name reaches it
    EXPECT_EQ(record.key("outpt", false), std::nullopt);
    // With the flag set the name plays no part, here or in clear().
    EXPECT_EQ(record.entry("anything", true, at(10s)), (UnheardChanges::Entry{at(0s), true}));
    record.clear("whatever", true);
    EXPECT_TRUE(record.isEmpty());
}

}  // namespace
}  // namespace velmora
