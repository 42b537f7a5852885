#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "speech/SpeechVocabularyProvider.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using Names = std::vector<std::string>;

// Names that a test hands out one refresh after another (the last one repeats).
struct ScriptedNames {
    std::vector<Names> answers;
    std::atomic<int> calls{0};
    Names next() {
        const int call = calls++;
        if (answers.empty()) return {};
        return answers[std::min<std::size_t>(static_cast<std::size_t>(call), answers.size() - 1)];
    }
};

TEST(SpeechVocabularyProvider, BeforeAnyRefreshTheSnapshotIsTheGlossaryInOrder) {
    SpeechVocabularyProvider provider([] { return Names{"Kick"}; }, [] { return Names{"Pro-Q"}; });
    const Names snapshot = provider.snapshot();
    ASSERT_EQ(snapshot.size(), 44u);
    EXPECT_EQ(snapshot, SpeechVocabularyProvider::producerGlossary());
    EXPECT_EQ(snapshot.front(), "sidechain");
    EXPECT_EQ(snapshot.back(), "Velmora");
}

TEST(SpeechVocabularyProvider, TrackNamesComeFirstTrimmedAndWithoutCaseInsensitiveRepeats) {
    SpeechVocabularyProvider provider(
        [] {
            return Names{"  Zephyrine Vox \n", "zephyrine vox", "", "limiter", "Bass"};
        },
        [] {
            return Names{"Pro-Q 3", "BASS", "ChromaVerb"};
        });
    provider.refresh();
    provider.waitUntilIdle();
    const Names snapshot = provider.snapshot();
    ASSERT_GE(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[0], "Zephyrine Vox");
    // A track named like a glossary term keeps the track's place and letters; the term is skipped.
    EXPECT_EQ(snapshot[1], "limiter");
    EXPECT_EQ(snapshot[2], "Bass");
    EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), "limiter"), 1);
    // Glossary (minus "limiter"), then the plug-ins that are not repeats.
    EXPECT_EQ(snapshot.size(), 3u + 43u + 1u);
    EXPECT_EQ(snapshot.back(), "Pro-Q 3");
}

TEST(SpeechVocabularyProvider, AnEmptyTrackListKeepsTheLastNamesAndPluginsAreScannedUntilFound) {
    ScriptedNames tracks{{Names{"Kick", "Snare"}, Names{}}};
    ScriptedNames plugins{{Names{}, Names{"Pro-Q 3"}, Names{"Pro-Q 3", "Installed Later"}}};
    SpeechVocabularyProvider provider([&] { return tracks.next(); }, [&] { return plugins.next(); });

    provider.refresh();  // tracks found, no plug-ins yet
    provider.refresh();  // no project window: tracks kept; plug-ins found
    provider.refresh();  // plug-ins never scanned again
    provider.refresh();
    provider.waitUntilIdle();

    const Names snapshot = provider.snapshot();
    EXPECT_EQ(snapshot[0], "Kick");
    EXPECT_EQ(snapshot[1], "Snare");
    EXPECT_EQ(snapshot.back(), "Pro-Q 3");
    EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), "Installed Later"), 0);
    EXPECT_EQ(plugins.calls.load(), 2);
    EXPECT_EQ(tracks.calls.load(), 4);
}

TEST(SpeechVocabularyProvider, TheLimitCutsTheGlossaryAndPluginsFirst) {
    Names many;
    for (int i = 0; i < 200; ++i) many.push_back("Track " + std::to_string(i));
    SpeechVocabularyProvider provider([&] { return many; }, [] { return Names{"Pro-Q 3"}; });
    provider.refresh();
    provider.waitUntilIdle();
    const Names snapshot = provider.snapshot();
    ASSERT_EQ(snapshot.size(), SpeechVocabularyProvider::kSnapshotLimit);
    EXPECT_EQ(snapshot.front(), "Track 0");
    EXPECT_EQ(snapshot.back(), "Track 149");
}

TEST(SpeechVocabularyProvider, AGatheringThatThrowsKeepsTheCachesAndTheQueueServing) {
    // Each gatherer throws on its second call: the tracks first, then (with tracks readable again)
    // the plug-in scan, which runs only while no plug-ins are known.
    struct Case {
        const char* name;
        bool tracksThrow;
    };
    for (const Case c : {Case{"track names", true}, Case{"plug-in names", false}}) {
        SCOPED_TRACE(c.name);
        testing::ScopedCapturingLog log;
        std::atomic<int> trackCalls{0};
        std::atomic<int> pluginCalls{0};
        SpeechVocabularyProvider provider(
            [&] {
                if (++trackCalls == 2 && c.tracksThrow) throw std::bad_alloc();
                return trackCalls == 1 ? Names{"Kick"} : Names{"Kick", "Snare"};
            },
            [&] {
                if (++pluginCalls == 2 && !c.tracksThrow) throw std::bad_alloc();
                return Names{};
            });
        provider.refresh();
        provider.waitUntilIdle();
        provider.refresh();  // throws
        provider.waitUntilIdle();
        Names snapshot = provider.snapshot();
        EXPECT_EQ(snapshot[0], "Kick");
        EXPECT_EQ(snapshot[1], "sidechain");
        EXPECT_TRUE(log->contains("gathering the speech vocabulary failed"));

        provider.refresh();  // the queue still runs
        provider.waitUntilIdle();
        snapshot = provider.snapshot();
        EXPECT_EQ(snapshot[1], "Snare");
        EXPECT_EQ(trackCalls.load(), 3);
    }
}

}  // namespace
}  // namespace velmora
