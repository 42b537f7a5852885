/*
 * Checks how AudioSnapshotStore turns a track name into stored snapshots. The name helpers
 * isShortening and nameSkeleton are tried on plain strings first; the fixture then stores short
 * recordings through capture and asks the store for them by name, by recency or by listen pass.
 * Recency comes from a virtual clock that moves when a test advances it, so captures with no
 * advance between them share one moment.
 */
#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "sim/VirtualClock.hpp"

namespace velmora {
namespace {

// The relation has a direction: "synth" shortens "synth lead", and "synth pad 2" does not shorten
// "synth pad". A copy number such as "#12" on the full name is ignored, while a bare "2" counts as
// part of the name. Agreeing consonants are not enough, since "gtr" for "guitar" is refused.
TEST(SnapshotLookup, AbbreviationTest) {
    struct Case {
        const char* shortName;
        const char* fullName;
        bool expected;
    };
    for (const Case& c :
         {Case{"drm bus", "drum bus", true}, Case{"bass di", "bass di #3", true},
          Case{"bss d", "bass di #12", true}, Case{"ld vcl", "lead vocal #2", true},
          Case{"lead vcl", "lead vocal #2", true}, Case{"gtr", "guitar", false},
          Case{"vocl", "vocals", false}, Case{"synth pad 2", "synth pad", false},
          Case{"kick in", "kick inside", true}, Case{"kick", "kick inside", false},
          Case{"strngs", "strings", true}, Case{"brss sctn", "brass section", true},
          Case{"synth", "synth lead", true}, Case{"snth", "synth lead", false},
          Case{"drum bus", "drm bus", true},
          // Whole characters, canonically equivalent spellings alike.
          Case{"vocal", "vocal\u0301 lead", false}, Case{"pre\u0301amp", "pr\u00e9amp bus", true},
          Case{"pr\u00e9amp", "pre\u0301amp bus", true}, Case{"cf\u00e9s", "cafe\u0301s", true},
          Case{"cfe\u0301", "cafe\u0301s", false}}) {
        EXPECT_EQ(AudioSnapshotStore::isShortening(c.shortName, c.fullName), c.expected)
            << c.shortName << " of " << c.fullName;
    }
}

// The skeleton drops every white-space character, line breaks and no-break spaces included, also
// before a copy number; other characters keep their case.
TEST(SnapshotLookup, TheNameSkeletonDropsEveryWhiteSpaceCharacter) {
    for (const char* space : {" ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000",
                              "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
        // The character stands once between the words and twice before the copy number, so both
        // places are covered in one name.
        const std::string name = std::string("Lead") + space + "vox" + space + space + "#12";
        // The failure message prints the character's first UTF-16 unit as a number, because the
        // character itself would be invisible; U+2028 shows as 8232.
        EXPECT_EQ(AudioSnapshotStore::nameSkeleton(name), "Ldvx")
            << static_cast<int>(text::toUtf16(space)[0]);
        EXPECT_TRUE(AudioSnapshotStore::isShortening("ld" + std::string(space) + "vx", "lead vox"))
            << static_cast<int>(text::toUtf16(space)[0]);
    }
    EXPECT_EQ(AudioSnapshotStore::nameSkeleton("Bass\u200bDI #3"), "Bss\u200bDI")
        << "a zero-width space is no white space";
    // A name that is only a copy number leaves an empty skeleton.
    EXPECT_EQ(AudioSnapshotStore::nameSkeleton("#3"), "");
    // A "#" without digits is no copy number and stays in the skeleton.
    EXPECT_EQ(AudioSnapshotStore::nameSkeleton("pad #"), "pd#");
    EXPECT_EQ(AudioSnapshotStore::nameSkeleton("cafe\u0301s"), "cfe\u0301s")
        << "an accented vowel stays whole";
    // The accent joins the 3 into another character, so the ending no longer reads as "#" and
    // digits.
    EXPECT_EQ(AudioSnapshotStore::nameSkeleton("pad #3\u0301"), "pd#3\u0301") << "no copy number";
}

class SnapshotLookupTest : public ::testing::Test {
  protected:
    // Samples have to be appended before the snapshot is finalized under the same id. The 800
    // samples against 8000 give the 0.1 passed as the length, and the clock's present moment
    // becomes the capture time.
    void capture(const std::string& id, const std::string& name,
                 SnapshotOrigin origin = SnapshotOrigin::Listen) {
        store.appendChunk(id, name, 8000, std::vector<std::int16_t>(800, 100), 0, std::nullopt);
        store.finalizeSnapshot(id, name, 1, 0.1, clock.now(), false, false, origin);
    }

    // Declared before the store, which is built from it; swapping the two would hand the store an
    // unconstructed clock.
    sim::VirtualClock clock;
    AudioSnapshotStore store{clock};
};

TEST_F(SnapshotLookupTest, AnAbbreviationMatchesByWholeCharactersInEitherSpelling) {
    capture("1", "pre\u0301amp");  // decomposed
    EXPECT_EQ(store.snapshots("Pr\u00e9amp Bus").size(), 1u);
    capture("2", "vocal");
    EXPECT_TRUE(store.snapshots("vocal\u0301 lead").empty()) << "an accented l is not the l of vocal";
}

TEST_F(SnapshotLookupTest, TrackNameFindsOneInstanceExactlyOrByAnUnambiguousAbbreviation) {
    capture("1", "lead v");
    clock.advanceSeconds(1);
    EXPECT_EQ(store.snapshots("Lead Vocal").size(), 1u);  // 'lead v' abbreviates the asked name
    EXPECT_TRUE(store.snapshots("lead").empty());         // never the reverse
    capture("2", "lead voc");
    EXPECT_TRUE(store.snapshots("lead vocal").empty());  // two loose candidates
    EXPECT_FALSE(store.latestSnapshot("lead vocal"));

    // Exact names win over loose ones; of several exact ones, the latest captured.
    clock.advanceSeconds(1);
    capture("3", "Lead Vocal");
    clock.advanceSeconds(1);
    capture("4", " lead vocal\t");
    auto found = store.snapshots("  LEAD VOCAL ");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instanceID, "4");
    capture("3", "Lead Vocal");  // same moment: the greater instance id wins
    EXPECT_EQ(store.latestSnapshot("lead vocal")->instanceID, "4");
    clock.advanceSeconds(1);
    capture("3", "Lead Vocal");
    EXPECT_EQ(store.latestSnapshot("lead vocal")->instanceID, "3");
    // Instance 3 was captured three times, and all three snapshots come back for the one instance
    // chosen.
    EXPECT_EQ(store.snapshots("lead vocal").size(), 3u);
}

// Both captures share one moment, so the names alone must tell them apart.
TEST_F(SnapshotLookupTest, AStoredNameWithOtherWhiteSpaceIsFoundByItsSkeleton) {
    capture("1", "Lead\u2028Vocal");
    capture("2", "Back\u00a0Vox #2");
    ASSERT_EQ(store.snapshots("lead vocal").size(), 1u);
    EXPECT_EQ(store.latestSnapshot("lead vocal")->instanceID, "1");
    ASSERT_TRUE(store.latestSnapshot("back vox"));
    EXPECT_EQ(store.latestSnapshot("back vox")->instanceID, "2");
}

// "Bass" and "bass" count as one name, listed in the spelling captured last.
TEST_F(SnapshotLookupTest, AvailableNamesAreDistinctAndNewestFirst) {
    capture("a", "Bass");
    clock.advanceSeconds(1);
    capture("k", "Keys");
    clock.advanceSeconds(1);
    capture("b", "bass");
    EXPECT_EQ(store.availableTrackNames(), (std::vector<std::string>{"bass", "Keys"}));
}

TEST_F(SnapshotLookupTest, ListenPassTakesOneListenSnapshotPerInstanceNearTheTime) {
    capture("z", "Vox");
    capture("a", "bass");
    capture("b", "Bass");
    capture("p", "Pad", SnapshotOrigin::Passive);
    const auto passEnd = clock.now();
    clock.advanceSeconds(1);
    capture("a", "bass");  // a second snapshot within 1.5 s: the newer one is taken
    clock.advanceSeconds(3);
    capture("z", "Vox");
    auto pass = store.listenPass(passEnd);
    // The passive pad is left out and instance "a" counts once, leaving a, b and z.
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_EQ(pass[0].instanceID, "a");
    EXPECT_EQ(pass[0].capturedAt, passEnd + Clock::seconds(1));
    EXPECT_EQ(pass[1].instanceID, "b");
    EXPECT_EQ(pass[2].instanceID, "z");
    // The latest capture lies 4 s after the pass, so 26 s from the time asked here.
    EXPECT_TRUE(store.listenPass(passEnd + Clock::seconds(30)).empty());
}

}  // namespace
}  // namespace velmora
