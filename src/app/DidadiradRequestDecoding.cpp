#include "app/DidadiradRequestDecoding.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Base64.hpp"
#include "base/Text.hpp"

namespace velmora::DidadiradRequestDecoding {

namespace {

const json::Json* member(const json::Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json::Json& object, const char* key) {
    const json::Json* v = member(object, key);
    return v ? json::finiteNumber(*v) : std::nullopt;
}

std::optional<int> integer(const json::Json& object, const char* key) {
    const json::Json* v = member(object, key);
    if (!v) return std::nullopt;
    auto i = json::integerInRange(*v, INT32_MIN, INT32_MAX);
    return i ? std::optional<int>(static_cast<int>(*i)) : std::nullopt;
}

std::optional<bool> boolean(const json::Json& object, const char* key) {
    const json::Json* v = member(object, key);
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

std::optional<std::string> string(const json::Json& object, const char* key) {
    const json::Json* v = member(object, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::optional<std::string> name(const json::Json& object, const char* key) {
    auto s = string(object, key);
    return s ? std::optional<std::string>(cleanName(*s)) : std::nullopt;
}

// The post's audio chunk is a long base64 text, and the JSON reader's lexer handles a string one
// character at a time at a cost far above the rest of the body. Long strings of plain characters
// (printable ASCII without a backslash: their value is their raw text) are therefore cut out of the
// text before it is parsed and put back, by position, as the parser reports each string. A string of
// plain characters is valid wherever a string may stand, so cutting it changes neither whether the
// text parses nor anything else the parser builds: the result is the plain parse's, byte for byte.
constexpr std::size_t kLongString = 512;

class LongStringRestorer {
  public:
    using Json = json::Json;
    using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

    LongStringRestorer(Json& root, const std::vector<std::string_view>& cut,
                       const std::vector<std::size_t>& cutIndex)
        : dom_(root, false), cut_(cut), cutIndex_(cutIndex) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(restore(v)); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(restore(v)); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return dom_.parse_error(position, token, e);
    }
    bool errored() const { return dom_.is_errored(); }

  private:
    // Strings reach the parser's callbacks in the order they stand in the text.
    Json::string_t& restore(Json::string_t& value) {
        if (next_ < cutIndex_.size() && cutIndex_[next_] == strings_) {
            value.assign(cut_[next_]);
            ++next_;
        }
        ++strings_;
        return value;
    }

    DomParser dom_;
    const std::vector<std::string_view>& cut_;
    const std::vector<std::size_t>& cutIndex_;
    std::size_t strings_ = 0;
    std::size_t next_ = 0;
};

std::optional<json::Json> parseBody(std::string_view text) {
    // Finds the strings as the JSON lexer does: outside a string only a quote starts one; inside, a
    // backslash takes the next character with it and a quote ends it. In a text that is not JSON the
    // parser fails before it reaches any string this reading got wrong.
    std::vector<std::string_view> cut;
    std::vector<std::size_t> cutIndex;
    std::string shortened;
    std::size_t copiedTo = 0;
    std::size_t strings = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t start = ++i;
        bool plain = true;
        while (i < text.size() && text[i] != '"') {
            auto c = static_cast<unsigned char>(text[i]);
            if (c == '\\') {
                plain = false;
                i += 2;
                continue;
            }
            if (c < 0x20 || c > 0x7E) plain = false;
            ++i;
        }
        if (i >= text.size()) break;  // unterminated: the parser refuses it
        if (plain && i - start >= kLongString) {
            if (shortened.empty()) shortened.reserve(text.size() / 8);
            shortened.append(text.substr(copiedTo, start - copiedTo));
            copiedTo = i;
            cut.push_back(text.substr(start, i - start));
            cutIndex.push_back(strings);
        }
        ++strings;
        ++i;  // the closing quote
    }
    if (cut.empty()) return json::parse(text);
    shortened.append(text.substr(copiedTo));

    json::Json root;
    LongStringRestorer restorer(root, cut, cutIndex);
    if (!json::Json::sax_parse(shortened.begin(), shortened.end(), &restorer) || restorer.errored())
        return std::nullopt;
    return root;
}

}  // namespace

std::string cleanName(std::string_view raw) {
    // A long text is cut by bytes first so that counting characters stays cheap; no character
    // takes more than 64 bytes in practice.
    std::string text = text::sanitizeUtf8(raw.substr(0, kMaxNameCharacters * 64));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    if (out.size() > kMaxNameCharacters) out = text::prefixCharacters(out, kMaxNameCharacters);
    return out;
}

AnalysisUpdate decodeAnalysisUpdate(std::string_view body) {
    AnalysisUpdate update;
    if (body.empty()) return update;
    auto parsed = parseBody(body);
    const json::DismantleOnExit parsedGoes(parsed);
    if (!parsed || !parsed->is_object()) return update;
    const json::Json& root = *parsed;
    update.bodyWasObject = true;

    update.instanceID = name(root, "instanceID");
    update.trackName = name(root, "trackName");
    update.pluginVersion = name(root, "pluginVersion");
    update.editorVisible = boolean(root, "editorVisible");
    if (const json::Json* v = member(root, "audioAnalysis"); v && v->is_object())
        update.audioAnalysis = decodeAudioAnalysisSummary(*v);
    if (const json::Json* v = member(root, "barAnalysisMap"); v && v->is_array()) {
        std::vector<BarAnalysisEntry> entries;
        bool allObjects = true;
        for (const auto& element : *v) {
            if (!element.is_object()) {
                allObjects = false;
                break;
            }
            if (auto entry = decodeBarAnalysisEntry(element)) entries.push_back(std::move(*entry));
        }
        if (allObjects) update.barAnalysisMap = std::move(entries);
    }
    if (const json::Json* v = member(root, "audioChunk"); v && v->is_object())
        update.audioChunk = decodeAudioChunk(*v);
    return update;
}

AudioAnalysisSummary decodeAudioAnalysisSummary(const json::Json& object) {
    AudioAnalysisSummary s;
    if (auto v = name(object, "source")) s.source = *v;
    for (const auto& f : AudioAnalysisSummary::numberFields())
        if (auto v = number(object, f.key)) s.*f.member = *v;
    for (const auto& f : AudioAnalysisSummary::integerFields())
        if (auto v = integer(object, f.key)) s.*f.member = *v;
    for (const auto& f : AudioAnalysisSummary::booleanFields())
        if (auto v = boolean(object, f.key)) s.*f.member = *v;
    return s;
}

std::optional<BarAnalysisEntry> decodeBarAnalysisEntry(const json::Json& object) {
    auto bar = integer(object, "bar");
    if (!bar) return std::nullopt;
    BarAnalysisEntry entry;
    entry.bar = *bar;
    for (const auto& f : BarAnalysisEntry::numberFields())
        if (auto v = number(object, f.key)) entry.*f.member = *v;
    entry.beatRmsDbfs = decodeBeatRms(member(object, "beatRms"));
    return entry;
}

std::optional<std::vector<double>> decodeBeatRms(const json::Json* value) {
    if (!value || !value->is_array() || value->empty()) return std::nullopt;
    std::vector<double> levels;
    levels.reserve(value->size());
    for (const auto& element : *value) {
        auto d = json::finiteNumber(element);
        if (!d) return std::nullopt;
        levels.push_back(*d);
    }
    return levels;
}

AudioChunkPayload decodeAudioChunk(const json::Json& object) {
    AudioChunkPayload chunk;
    // Any whole rate is taken, however far out: the store brings it within the rates it keeps, so a
    // rate past 32 bits is held at the nearest one that fits.
    if (const json::Json* rate = member(object, "sampleRate"))
        if (auto v = json::integerInRange(*rate, INT64_MIN, INT64_MAX))
            chunk.sampleRate = static_cast<int>(std::clamp<std::int64_t>(*v, INT32_MIN, INT32_MAX));
    if (boolean(object, "hasSignal") != true) return chunk;
    chunk.hasSignal = true;

    const json::Json* encoded = member(object, "samples");
    if (!encoded || !encoded->is_string()) return chunk;
    const auto& text = encoded->get_ref<const std::string&>();
    // Decoded straight into the sample buffer: the samples are little-endian 16-bit words, which is
    // the buffer's own layout on a little-endian machine; an odd last byte is no sample.
    chunk.samples.resize(decodedCapacity(text) / 2 + 1);
    // Audio is no secret: the fast reader, not the constant-time one.
    auto length = decodeBase64StandardPublicInto(
        text, std::span(reinterpret_cast<std::uint8_t*>(chunk.samples.data()), chunk.samples.size() * 2));
    if (!length || *length == 0) {
        chunk.samples.clear();
        return chunk;
    }
    chunk.samples.resize(*length / 2);
    if constexpr (std::endian::native == std::endian::big)
        for (auto& s : chunk.samples) {
            auto u = static_cast<std::uint16_t>(s);
            s = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
        }
    chunk.headroomDb = number(object, "headroomDb").value_or(0);
    chunk.truePeakDbfs = number(object, "truePeakDbfs");
    return chunk;
}

}  // namespace velmora::DidadiradRequestDecoding
