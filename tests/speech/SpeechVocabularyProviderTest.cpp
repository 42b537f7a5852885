#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "speech/SpeechVocabularyProvider.hpp"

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

}  // namespace
}  // namespace velmora
