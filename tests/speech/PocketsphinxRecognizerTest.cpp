/*
 * Checks the recogniser adapter in two layers. The static helpers that turn words into phones,
 * letter spellings and vocabulary entries are tested on plain strings and need no model. The tests
 * that build a recogniser ask it about locales, assets and sessions, and look at assetStatus first
 * wherever a session has to start. The only audio fed is silence, so nothing here depends on how
 * well speech is heard.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/FileMicrophone.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"

namespace velmora {
namespace {

TEST(PocketsphinxRecognizer, SpellingRulesGiveUnknownNamesAPronunciation) {
    struct Case {
        const char* word;
        const char* phones;
    };
    // The phones are ARPAbet symbols without stress marks. "Cecil" covers the soft c before e and
    // i (both give S), "Zephyrine" covers ph as F and a silent final e, and "808" has no letters,
    // so its pronunciation is empty.
    const Case cases[] = {
        {"Zorblax", "Z AO R B L AE K S"}, {"Zephyrine", "Z EH F IH R IH N"}, {"Kelvaro", "K EH L V AA R AA"},
        {"shimmer", "SH IH M ER"},        {"Cecil", "S EH S IH L"},          {"808", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PocketsphinxRecognizer::pronounce(c.word), c.phones) << c.word;
}

TEST(PocketsphinxRecognizer, AbbreviationsAndVowelLessUnitsAreSaidLetterByLetter) {
    for (const char* word : {"EQ", "BPM", "LUFS", "dB", "Hz"})
        EXPECT_TRUE(PocketsphinxRecognizer::spokenAsLetters(word)) << word;
    // "Rhythm" has none of a, e, i, o, u but is still a word, and "DBX-1" is in capitals but is
    // not made of letters alone.
    for (const char* word : {"Vox", "Bass", "ChromaVerb", "808", "", "Rhythm", "DBX-1"})
        EXPECT_FALSE(PocketsphinxRecognizer::spokenAsLetters(word)) << word;
}

TEST(PocketsphinxRecognizer, TheWordsOfTheVocabularyAreItsLettersWithoutRepeats) {
    // "Zephyrine Vox" splits at the space and "de-esser" at the hyphen. "808" gives nothing, and
    // "zephyrine" repeats the first entry, whose spelling is kept. "Café" is dropped whole rather
    // than cut to "Caf", while "Strings" beside it stays.
    const std::vector<std::string> words = PocketsphinxRecognizer::vocabularyWords(
        {"Zephyrine Vox", "de-esser", "808", "EQ", "zephyrine", "Café Strings", "Logic Pro"});
    EXPECT_EQ(words,
              (std::vector<std::string>{"Zephyrine", "Vox", "de", "esser", "EQ", "Strings", "Logic", "Pro"}));
}

TEST(PocketsphinxRecognizer, NamesTheLocaleOfItsModelAndTheFormatItTakes) {
    PocketsphinxRecognizer recognizer;
    for (const char* name : {"en_US", "en-US", "en_US.UTF-8", "EN-us"})
        EXPECT_EQ(recognizer.supportedLocale(name), std::optional<std::string>("en_US")) << name;
    EXPECT_FALSE(recognizer.supportedLocale("en_GB"));
    EXPECT_EQ(recognizer.assetStatus("fr_FR"), SpeechAssetStatus::Unsupported);
    EXPECT_EQ(recognizer.bestAudioFormat(), (AudioFormat{16000, 1}));

    // The microphone's own format is taken, as the platform's recogniser takes it; no format is not.
    SpeechError error;
    // Without the model a session could not start whatever its format, so this half runs only
    // where the model is installed.
    if (recognizer.assetStatus("en_US") == SpeechAssetStatus::Installed) {
        EXPECT_TRUE(recognizer.startSession(
            {"en_US", {48000, 2}, {}}, [](const SpeechEvent&) {}, error))
            << error.description;
    }
    // This must fail with the same message whether or not the model is installed, so the format
    // has to be checked before the model files.
    EXPECT_FALSE(recognizer.startSession(
        {"en_US", {}, {}}, [](const SpeechEvent&) {}, error));
    EXPECT_EQ(error.description, "The recogniser was given no audio format.");
}

TEST(PocketsphinxRecognizer, AMissingModelIsReportedAndCannotBeDownloaded) {
    PocketsphinxRecognizer recognizer(
        {"/nonexistent/hmm", "/nonexistent/lm.bin", "/nonexistent/dict", "en_US"});
    // Supported, not Unsupported: the locale matches the configured one and only the files are
    // absent.
    EXPECT_EQ(recognizer.assetStatus("en_US"), SpeechAssetStatus::Supported);
    std::optional<SpeechError> installError;
    recognizer.installAssets("en_US", [&](std::optional<SpeechError> error) { installError = error; });
    // Nothing waits here, so the completion has to run before installAssets returns.
    ASSERT_TRUE(installError);
    EXPECT_NE(installError->description.find("/nonexistent/hmm"), std::string::npos);
    SpeechError error;
    EXPECT_FALSE(recognizer.startSession(
        {"en_US", {16000, 1}, {}}, [](const SpeechEvent&) {}, error));
}

TEST(PocketsphinxRecognizer, SilenceEndsWithoutAnyText) {
    PocketsphinxRecognizer recognizer;
    if (recognizer.assetStatus("en_US") != SpeechAssetStatus::Installed) GTEST_SKIP() << "no en-us model";
    // Events may come from the recogniser's own thread, so the list is touched only under this
    // mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechEvent> events;
    SpeechError error;
    auto session = recognizer.startSession(
        {"en_US", {16000, 1}, {"Zephyrine"}},
        [&](const SpeechEvent& event) {
            std::lock_guard guard(mutex);
            events.push_back(event);
            changed.notify_all();
        },
        error);
    ASSERT_TRUE(session) << error.description;
    // 32000 mono frames at 16000 Hz are two seconds of silence.
    PcmBuffer silence{{16000, 1}, std::vector<float>(32000, 0.0f)};
    session->append(silence);
    session->endAudio();
    std::unique_lock guard(mutex);
    // The predicate also covers an event that arrived before the wait began.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !events.empty(); }));
    // The lock is still held, so the list cannot grow between these checks. Any partial or final
    // text sent ahead of the finish would be the first event and fail the kind check.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SpeechEvent::Kind::Finished);
}

}  // namespace
}  // namespace velmora
