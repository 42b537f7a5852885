#include "app/DidadiradRequestDecoding.hpp"

#include <cstdint>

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
    auto parsed = json::parse(body);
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
    if (auto v = integer(object, "sampleRate")) {
        // Audio at a rate of zero or below cannot be placed in time: such a chunk carries no signal.
        if (*v <= 0) return chunk;
        chunk.sampleRate = *v;
    }
    if (boolean(object, "hasSignal") != true) return chunk;
    chunk.hasSignal = true;

    auto encoded = string(object, "samples");
    if (!encoded) return chunk;
    auto bytes = decodeBase64Strict(*encoded);
    if (!bytes || bytes->empty()) return chunk;

    chunk.samples.reserve(bytes->size() / 2);
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        auto lo = static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[i]));
        auto hi = static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[i + 1]));
        chunk.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
    chunk.headroomDb = number(object, "headroomDb").value_or(0);
    chunk.truePeakDbfs = number(object, "truePeakDbfs");
    return chunk;
}

}  // namespace velmora::DidadiradRequestDecoding
