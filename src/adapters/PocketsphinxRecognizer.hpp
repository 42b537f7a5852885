#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/SpeechRecognizer.hpp"

namespace velmora {

// The offline speech recogniser on Linux: CMU pocketsphinx with its US English model. Each session
// runs its own decoder on its own thread, segments the speech at pauses (a Volatile result while a
// segment is spoken, a Final one when it ends) and learns the session's contextual strings: their
// words make a small language model of their own, interpolated with the general one (which is never
// changed), so that a project's words are likely; words the dictionary lacks (a singer's name on a
// track) get a pronunciation from spelling rules, so that they can be recognised at all, and are
// written in transcripts as the vocabulary writes them. Audio of any format is taken and converted
// to the model's 16 kHz mono with a band-limited resampler.
class PocketsphinxRecognizer final : public SpeechRecognizer {
  public:
    static constexpr double kSampleRate = 16000;

    // Where the model's files are.
    struct Model {
        std::string acousticModel;  // the folder of the acoustic model
        std::string languageModel;  // the n-gram language model
        std::string dictionary;     // the pronouncing dictionary
        std::string locale = "en_US";
    };
    // The model that the distribution's pocketsphinx-en-us package installs.
    static Model installedModel();

    explicit PocketsphinxRecognizer(Model model = installedModel());

    // The phones (the model's phone set) that the spelling rules give a word of letters; empty
    // when the word has no letters.
    static std::string pronounce(const std::string& word);
    // Whether a short word is said letter by letter: an abbreviation in capitals ("EQ", "BPM") or
    // one without vowels ("dB").
    static bool spokenAsLetters(const std::string& word);
    // The words of contextual strings that recognition can learn, lower-cased, without repeats.
    static std::vector<std::string> vocabularyWords(const std::vector<std::string>& contextualStrings);

    std::optional<std::string> supportedLocale(const std::string& locale) override;
    SpeechAssetStatus assetStatus(const std::string& locale) override;
    void installAssets(const std::string& locale, InstallCompletion done) override;
    AudioFormat bestAudioFormat() override;
    std::unique_ptr<SpeechRecognitionSession> startSession(const SpeechSessionOptions& options,
                                                           EventHandler onEvent, SpeechError& error) override;

  private:
    class Session;
    bool modelInstalled() const;

    Model model_;
};

}  // namespace velmora
