#include "adapters/PocketsphinxRecognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include "base/AudioResampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velmora {

namespace {

constexpr std::string_view kErrorDomain = "Velmora.Pocketsphinx";
// The share of the vocabulary's own model in the combined language model. The vocabulary is small,
// so even a small share makes each of its words far likelier than a rare word of the general model:
// a learnt name must be able to win against the common words that sound nearly like it.
constexpr float kVocabularyShare = 0.1f;
// The name of the decoder's search over the combined language model.
constexpr const char* kSearchName = "dictation";
// Units of mixing that people say as letters and that the general dictionary lacks.
constexpr std::array<std::string_view, 1> kUnitWords = {"dB"};
// How often a partial result is read while a segment is spoken, in samples (a quarter second).
constexpr std::size_t kPartialEvery = 4000;

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// The names of the letters, for words spoken as letters ("EQ", "BPM").
std::string_view letterName(char c) {
    static constexpr std::array<std::string_view, 26> names = {"EY",
                                                               "B IY",
                                                               "S IY",
                                                               "D IY",
                                                               "IY",
                                                               "EH F",
                                                               "JH IY",
                                                               "EY CH",
                                                               "AY",
                                                               "JH EY",
                                                               "K EY",
                                                               "EH L",
                                                               "EH M",
                                                               "EH N",
                                                               "OW",
                                                               "P IY",
                                                               "K Y UW",
                                                               "AA R",
                                                               "EH S",
                                                               "T IY",
                                                               "Y UW",
                                                               "V IY",
                                                               "D AH B AH L Y UW",
                                                               "EH K S",
                                                               "W AY",
                                                               "Z IY"};
    return names[static_cast<std::size_t>(c - 'a')];
}

// English spelling rules, longest match first; enough to give an unknown name a pronunciation that
// the acoustic model can match.
struct Rule {
    std::string_view letters;
    std::string_view phones;
};
constexpr std::array<Rule, 40> kRules = {{
    {"tion", "SH AH N"}, {"sion", "ZH AH N"}, {"igh", "AY"},  {"tch", "CH"},  {"sch", "SH"}, {"ch", "CH"},
    {"sh", "SH"},        {"th", "TH"},        {"ph", "F"},    {"wh", "W"},    {"ck", "K"},   {"ng", "NG"},
    {"qu", "K W"},       {"ee", "IY"},        {"ea", "IY"},   {"oo", "UW"},   {"ou", "AW"},  {"ow", "OW"},
    {"oi", "OY"},        {"oy", "OY"},        {"ai", "EY"},   {"ay", "EY"},   {"au", "AO"},  {"aw", "AO"},
    {"ey", "IY"},        {"ie", "IY"},        {"ar", "AA R"}, {"or", "AO R"}, {"er", "ER"},  {"ir", "ER"},
    {"ur", "ER"},        {"x", "K S"},        {"j", "JH"},    {"y", "Y"},     {"h", "HH"},   {"w", "W"},
    {"a", "AE"},         {"e", "EH"},         {"i", "IH"},    {"o", "AA"},
}};

std::string_view consonant(char c, char next) {
    switch (c) {
        case 'b':
            return "B";
        case 'c':
            return (next == 'e' || next == 'i' || next == 'y') ? "S" : "K";
        case 'd':
            return "D";
        case 'f':
            return "F";
        case 'g':
            return "G";
        case 'k':
            return "K";
        case 'l':
            return "L";
        case 'm':
            return "M";
        case 'n':
            return "N";
        case 'p':
            return "P";
        case 'q':
            return "K";
        case 'r':
            return "R";
        case 's':
            return "S";
        case 't':
            return "T";
        case 'u':
            return "AH";
        case 'v':
            return "V";
        case 'z':
            return "Z";
        default:
            return {};
    }
}

bool startsWithAt(std::string_view word, std::size_t at, std::string_view part) {
    return word.substr(at, part.size()) == part;
}

// A unigram model in which the vocabulary's words are equally likely, read from the text form that
// the library knows; none when it cannot be made.
ngram_model_t* vocabularyModel(cmd_ln_t* config, logmath_t* logmath, const std::vector<std::string>& words) {
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "velmora-vocabulary-XXXXXX").string();
    if (ec) return nullptr;
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    // Each word and the end of a sentence share the probability.
    const double logProbability = -std::log10(static_cast<double>(words.size() + 1));
    // Written with a point whatever the user's locale, as the format has it.
    char digits[32];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, logProbability, std::chars_format::fixed, 6);
    const std::string probability(digits, written.ptr);
    std::string text = "\\data\\\nngram 1=" + std::to_string(words.size() + 2) + "\n\n\\1-grams:\n";
    text += "-99.000000 <s>\n";
    text += probability + " </s>\n";
    for (const std::string& word : words) text += probability + ' ' + word + '\n';
    text += "\n\\end\\\n";
    bool saved = true;
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) {
            saved = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ngram_model_t* model = saved ? ngram_model_read(config, path.c_str(), NGRAM_ARPA, logmath) : nullptr;
    std::filesystem::remove(path, ec);
    return model;
}

// The general model interpolated with the vocabulary's own; it takes over the reference to
// `general` when it is made, and is none (leaving `general` as it was) when there is no vocabulary
// or it cannot be made.
ngram_model_t* withVocabulary(cmd_ln_t* config, ps_decoder_t* decoder, ngram_model_t* general,
                              const std::vector<std::string>& words) {
    if (words.empty()) return nullptr;
    ngram_model_t* vocabulary = vocabularyModel(config, ps_get_logmath(decoder), words);
    if (!vocabulary) return nullptr;
    std::string generalName = "general";
    std::string vocabularyName = "vocabulary";
    std::array<ngram_model_t*, 2> models = {general, vocabulary};
    std::array<char*, 2> names = {generalName.data(), vocabularyName.data()};
    const std::array<float32, 2> weights = {1.0f - kVocabularyShare, kVocabularyShare};
    ngram_model_t* combined = ngram_model_set_init(config, models.data(), names.data(), weights.data(), 2);
    // The combined model holds its own references to both.
    ngram_model_free(vocabulary);
    if (combined) ngram_model_free(general);
    return combined;
}

}  // namespace

std::string PocketsphinxRecognizer::pronounce(const std::string& rawWord) {
    std::string word;
    for (char c : asciiLower(rawWord))
        if (c >= 'a' && c <= 'z') word.push_back(c);
    // A silent final e after a consonant ("blake").
    if (word.size() > 3 && word.back() == 'e' && !isVowel(word[word.size() - 2])) word.pop_back();
    std::vector<std::string_view> phones;
    for (std::size_t i = 0; i < word.size();) {
        // Doubled consonants are said once.
        if (i > 0 && word[i] == word[i - 1] && !isVowel(word[i])) {
            ++i;
            continue;
        }
        bool matched = false;
        for (const Rule& rule : kRules) {
            if (!startsWithAt(word, i, rule.letters)) continue;
            // y is a vowel except at the start of a word.
            if (rule.letters == "y" && i > 0) {
                phones.push_back(i + 1 == word.size() ? "IY" : "IH");
            } else {
                phones.push_back(rule.phones);
            }
            i += rule.letters.size();
            matched = true;
            break;
        }
        if (matched) continue;
        const char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (auto phone = consonant(word[i], next); !phone.empty()) phones.push_back(phone);
        ++i;
    }
    std::string out;
    for (auto phone : phones) {
        if (!out.empty()) out += ' ';
        out += phone;
    }
    return out;
}

std::vector<std::string> PocketsphinxRecognizer::vocabularyWords(
    const std::vector<std::string>& contextualStrings) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    for (const std::string& entry : contextualStrings) {
        std::string current;
        auto flush = [&] {
            if (current.size() >= 2 && seen.insert(asciiLower(current)).second) words.push_back(current);
            current.clear();
        };
        bool foreign = false;
        for (char c : entry) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalpha(u) || c == '\'') {
                current.push_back(c);
            } else if (u >= 0x80) {
                foreign = true;  // letters the spelling rules do not know
            } else {
                if (!foreign) flush();
                current.clear();
                foreign = false;
            }
        }
        if (!foreign) flush();
    }
    return words;
}

bool PocketsphinxRecognizer::spokenAsLetters(const std::string& word) {
    if (word.empty() || word.size() > 4) return false;
    if (!std::all_of(word.begin(), word.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
        return false;
    const bool allCapitals = std::all_of(
        word.begin(), word.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
    const bool noVowel = std::none_of(word.begin(), word.end(), [](char c) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return isVowel(lower) || lower == 'y';
    });
    return allCapitals || noVowel;
}

PocketsphinxRecognizer::Model PocketsphinxRecognizer::installedModel() {
    const std::string root = "/usr/share/pocketsphinx/model/en-us";
    return {root + "/en-us", root + "/en-us.lm.bin", root + "/cmudict-en-us.dict", "en_US"};
}

PocketsphinxRecognizer::PocketsphinxRecognizer(Model model) : model_(std::move(model)) {}

bool PocketsphinxRecognizer::modelInstalled() const {
    std::error_code ec;
    return std::filesystem::is_directory(model_.acousticModel, ec) &&
           std::filesystem::is_regular_file(model_.languageModel, ec) &&
           std::filesystem::is_regular_file(model_.dictionary, ec);
}

std::optional<std::string> PocketsphinxRecognizer::supportedLocale(const std::string& locale) {
    // "en-US", "en_US", "en_US.UTF-8" and "en_US@euro" all name the model's locale.
    std::string id = locale.substr(0, locale.find_first_of(".@"));
    std::replace(id.begin(), id.end(), '-', '_');
    if (asciiLower(id) == asciiLower(model_.locale)) return model_.locale;
    return std::nullopt;
}

SpeechAssetStatus PocketsphinxRecognizer::assetStatus(const std::string& locale) {
    if (!supportedLocale(locale)) return SpeechAssetStatus::Unsupported;
    return modelInstalled() ? SpeechAssetStatus::Installed : SpeechAssetStatus::Supported;
}

void PocketsphinxRecognizer::installAssets(const std::string& locale, InstallCompletion done) {
    // The model comes with the system's packages; nothing can be downloaded here.
    if (assetStatus(locale) == SpeechAssetStatus::Installed) {
        done(std::nullopt);
        return;
    }
    done(SpeechError{std::string(kErrorDomain), 1,
                     "The speech model for " + locale + " is not installed (" + model_.acousticModel + ")."});
}

AudioFormat PocketsphinxRecognizer::bestAudioFormat() {
    return {kSampleRate, 1};
}

class PocketsphinxRecognizer::Session final : public SpeechRecognitionSession {
  public:
    Session(cmd_ln_t* config, ps_decoder_t* decoder, const AudioFormat& format,
            std::unordered_map<std::string, std::string> writtenForms, EventHandler onEvent)
        : config_(config),
          decoder_(decoder),
          format_(format),
          channels_(static_cast<std::size_t>(format.channels)),
          writtenForms_(std::move(writtenForms)),
          onEvent_(std::move(onEvent)),
          thread_([this] { run(); }) {
        if (format.sampleRate != kSampleRate) resampler_.emplace(format.sampleRate, kSampleRate);
    }

    ~Session() override {
        cancel();
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }

    void append(const PcmBuffer& buffer) override {
        {
            std::lock_guard guard(mutex_);
            // Audio in another format than the session's is not the session's audio.
            if (ended_ || cancelled_ || buffer.format != format_) return;
            // The decoder takes 16 kHz mono: other audio is mixed down and resampled first.
            std::vector<float> mono(buffer.frameCount());
            for (std::size_t f = 0; f < mono.size(); ++f) {
                float sum = 0;
                for (std::size_t c = 0; c < channels_; ++c) sum += buffer.samples[f * channels_ + c];
                mono[f] = sum / static_cast<float>(channels_);
            }
            if (resampler_) mono = resampler_->process(mono);
            std::vector<std::int16_t> samples(mono.size());
            std::transform(mono.begin(), mono.end(), samples.begin(), [](float s) {
                return static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
            });
            if (samples.empty()) return;
            queue_.push_back(std::move(samples));
        }
        wake_.notify_one();
    }

    void endAudio() override {
        {
            std::lock_guard guard(mutex_);
            ended_ = true;
        }
        wake_.notify_one();
    }

    void cancel() override {
        {
            std::lock_guard guard(mutex_);
            cancelled_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

  private:
    // The decoder's text, with each learnt word written as the vocabulary writes it ("dB",
    // "Zephyrine"); the decoder itself knows words in lower case only.
    std::string hypothesis() {
        const char* raw = ps_get_hyp(decoder_, nullptr);
        if (!raw) return {};
        std::string text;
        std::string_view rest(raw);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(' '), rest.size());
            const std::string word(rest.substr(0, end));
            if (!word.empty()) {
                if (!text.empty()) text += ' ';
                const auto written = writtenForms_.find(word);
                text += written != writtenForms_.end() ? written->second : word;
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return text;
    }

    void emit(SpeechEvent::Kind kind, std::string text) {
        SpeechEvent event;
        event.kind = kind;
        event.text = std::move(text);
        onEvent_(event);
    }

    void fail(long code, std::string description) {
        SpeechEvent event;
        event.kind = SpeechEvent::Kind::Failed;
        event.error = {std::string(kErrorDomain), code, std::move(description)};
        onEvent_(event);
    }

    // Ends the current segment and reports its text; true when it held words. The live pass
    // normalises the audio with a running estimate that is poor at the start of a segment, so the
    // segment's final text comes from a second pass over its whole audio, normalised as one.
    bool endSegment() {
        ps_end_utt(decoder_);
        std::string text = hypothesis();
        if (!segmentAudio_.empty() && ps_start_utt(decoder_) >= 0) {
            ps_process_raw(decoder_, segmentAudio_.data(), segmentAudio_.size(), FALSE, TRUE);
            ps_end_utt(decoder_);
            text = hypothesis();
        }
        segmentAudio_.clear();
        if (!text.empty()) {
            emit(SpeechEvent::Kind::Final, (spoken_ ? " " : "") + text);
            spoken_ = true;
        }
        lastVolatile_.clear();
        return !text.empty();
    }

    void run() {
        if (ps_start_utt(decoder_) < 0) {
            fail(3, "The recogniser could not start listening.");
            return;
        }
        bool inSegment = false;
        std::size_t sincePartial = 0;
        for (;;) {
            std::vector<std::int16_t> chunk;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [this] { return cancelled_ || ended_ || !queue_.empty(); });
                if (cancelled_) return;
                if (queue_.empty()) break;  // the end of the audio
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            segmentAudio_.insert(segmentAudio_.end(), chunk.begin(), chunk.end());
            if (ps_process_raw(decoder_, chunk.data(), chunk.size(), FALSE, FALSE) < 0) {
                fail(2, "The recogniser could not process the audio.");
                return;
            }
            const bool speech = ps_get_in_speech(decoder_) != 0;
            if (speech) {
                inSegment = true;
                sincePartial += chunk.size();
                if (sincePartial >= kPartialEvery) {
                    sincePartial = 0;
                    const std::string text = hypothesis();
                    if (!text.empty() && text != lastVolatile_) {
                        lastVolatile_ = text;
                        emit(SpeechEvent::Kind::Volatile, (spoken_ ? " " : "") + text);
                    }
                }
            } else if (inSegment) {
                // A pause ends the segment.
                inSegment = false;
                sincePartial = 0;
                endSegment();
                if (ps_start_utt(decoder_) < 0) {
                    fail(3, "The recogniser could not start listening.");
                    return;
                }
            }
        }
        endSegment();
        {
            std::lock_guard guard(mutex_);
            if (cancelled_) return;
        }
        emit(SpeechEvent::Kind::Finished, {});
    }

    cmd_ln_t* config_;
    ps_decoder_t* decoder_;
    AudioFormat format_;
    std::size_t channels_;
    std::unordered_map<std::string, std::string> writtenForms_;  // learnt words by their lower case
    std::optional<AudioResampler> resampler_;  // when the audio is not at the decoder's rate
    EventHandler onEvent_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::int16_t>> queue_;
    bool ended_ = false;
    bool cancelled_ = false;
    bool spoken_ = false;  // a segment with words was reported
    std::string lastVolatile_;
    std::vector<std::int16_t> segmentAudio_;  // the current segment's audio, from the last pause on
    std::thread thread_;
};

std::unique_ptr<SpeechRecognitionSession> PocketsphinxRecognizer::startSession(
    const SpeechSessionOptions& options, EventHandler onEvent, SpeechError& error) {
    auto failed = [&error](long code, std::string description) -> std::unique_ptr<SpeechRecognitionSession> {
        error = {std::string(kErrorDomain), code, std::move(description)};
        return nullptr;
    };
    if (!supportedLocale(options.locale))
        return failed(4, "The recogniser does not know " + options.locale + ".");
    // Audio of any rate and channel count is taken, like the platform's recogniser takes the
    // microphone's own format.
    if (!options.format.isUsable()) return failed(5, "The recogniser was given no audio format.");
    if (!modelInstalled())
        return failed(1, "The speech model is not installed (" + model_.acousticModel + ").");

    // The decoder starts without a language model: the general model and the session's vocabulary
    // are put together below, after the vocabulary's words have entered the dictionary.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_.acousticModel.c_str(), "-dict",
                                   model_.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return failed(6, "The recogniser's settings were refused.");
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return failed(7, "The speech model could not be loaded.");
    }
    auto unload = [&](std::string description) {
        ps_free(decoder);
        cmd_ln_free_r(config);
        return failed(7, std::move(description));
    };

    // Every word of the vocabulary enters a small language model of its own; words the dictionary
    // lacks also get a pronunciation from their spelling. The units of mixing that the general
    // dictionary lacks are always learnt.
    std::vector<std::string> contextualStrings = options.contextualStrings;
    contextualStrings.insert(contextualStrings.end(), kUnitWords.begin(), kUnitWords.end());
    std::vector<std::string> vocabulary;
    std::vector<std::pair<std::string, std::string>> newWords;
    std::unordered_map<std::string, std::string> writtenForms;
    for (const std::string& word : vocabularyWords(contextualStrings)) {
        const std::string key = asciiLower(word);
        if (char* known = ps_lookup_word(decoder, key.c_str())) {
            ckd_free(known);
            vocabulary.push_back(key);
            continue;
        }
        std::string phones;
        if (spokenAsLetters(word)) {
            for (char c : key) {
                if (!phones.empty()) phones += ' ';
                phones += letterName(c);
            }
        } else {
            phones = pronounce(key);
        }
        if (phones.empty()) continue;
        vocabulary.push_back(key);
        newWords.emplace_back(key, phones);
        writtenForms.emplace(key, word);
    }

    // The general model is only ever read: it does not take words, and its scores of a history
    // it does not know are never asked for (the combined model hands it such words as unknown).
    // The models use the decoder's log tables without a reference of their own (this library's
    // reader takes none and its models release none); the decoder outlives the search that holds them.
    ngram_model_t* general =
        ngram_model_read(config, model_.languageModel.c_str(), NGRAM_AUTO, ps_get_logmath(decoder));
    if (!general) return unload("The language model could not be loaded.");
    ngram_model_t* languageModel = general;
    if (ngram_model_t* combined = withVocabulary(config, decoder, general, vocabulary)) {
        languageModel = combined;
        // The decoder has no search yet, so the new words enter the dictionary alone; the search
        // made next finds them both there and in the combined model.
        for (const auto& [word, phones] : newWords) ps_add_word(decoder, word.c_str(), phones.c_str(), FALSE);
    } else {
        writtenForms.clear();
    }
    const int set = ps_set_lm(decoder, kSearchName, languageModel);
    ngram_model_free(languageModel);  // the search keeps its own reference
    if (set < 0 || ps_set_search(decoder, kSearchName) < 0)
        return unload("The language model could not be used.");
    return std::make_unique<Session>(config, decoder, options.format, std::move(writtenForms),
                                     std::move(onEvent));
}

}  // namespace velmora
