#include "ui/ToolResultVisual.hpp"

#include <QColor>
#include <QVariantList>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/Json.hpp"
#include "ui/LevelsCompareRow.hpp"
#include "ui/StereoFieldRow.hpp"

namespace velmora {
namespace {

using json::Json;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString argb(double r, double g, double b, double a) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(a))
        .name(QColor::HexArgb);
}

bool has(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object[key].is_null();
}

// An optional number: absent when missing, null or not a number.
std::optional<double> number(const Json& object, const char* key) {
    if (!has(object, key) || !object[key].is_number()) return std::nullopt;
    double v = object[key].get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A required key's value of the right type; a present key of the wrong type fails the record too.
bool requireText(const Json& object, const char* key) {
    return has(object, key) && object[key].is_string();
}
bool requireBool(const Json& object, const char* key) {
    return has(object, key) && object[key].is_boolean();
}
bool requireInt(const Json& object, const char* key) {
    return has(object, key) && object[key].is_number_integer();
}
bool requireList(const Json& object, const char* key) {
    return has(object, key) && object[key].is_array();
}
// An optional field that, when present, must have the right kind of value.
bool optionalNumberOk(const Json& object, const char* key) {
    return !has(object, key) || object[key].is_number();
}
bool optionalTextOk(const Json& object, const char* key) {
    return !has(object, key) || object[key].is_string();
}

bool isOk(const Json& record) {
    return record["status"].get<std::string>() == "ok";
}

struct TrackAnalysis {
    std::string trackName;
    std::optional<double> shortTermLufs;
    std::optional<double> spectralTiltDb;
    std::array<std::optional<double>, 5> bands;
    std::optional<double> stereoWidth;
    std::optional<double> phaseCorrelation;

    std::vector<double> bandValues() const {
        std::vector<double> out;
        for (const auto& b : bands) out.push_back(b.value_or(0));
        return out;
    }
};

constexpr std::array<const char*, 5> kBandKeys{"subBandRatio", "bassBandRatio", "lowMidBandRatio",
                                               "highMidBandRatio", "airBandRatio"};
constexpr std::array<const char*, 9> kAnalysisNumbers{
    "shortTermLufs", "spectralTiltDb", "subBandRatio", "bassBandRatio", "lowMidBandRatio",
    "highMidBandRatio", "airBandRatio", "stereoWidth", "phaseCorrelation"};

TrackAnalysis readTrack(const Json& t) {
    TrackAnalysis track;
    track.trackName = t["trackName"].get<std::string>();
    track.shortTermLufs = number(t, "shortTermLufs");
    track.spectralTiltDb = number(t, "spectralTiltDb");
    for (std::size_t i = 0; i < kBandKeys.size(); ++i) track.bands[i] = number(t, kBandKeys[i]);
    track.stereoWidth = number(t, "stereoWidth");
    track.phaseCorrelation = number(t, "phaseCorrelation");
    return track;
}

// The tracks of an analysis record (status, tracks; each track trackName and isMaster), when it
// decodes and reports success.
std::optional<std::vector<TrackAnalysis>> analysisTracks(const Json& record, bool listenLayout) {
    if (!requireText(record, "status") || !requireList(record, "tracks")) return std::nullopt;
    if (listenLayout && (!has(record, "durationSeconds") || !record["durationSeconds"].is_number() ||
                         !requireText(record, "summary")))
        return std::nullopt;
    std::vector<TrackAnalysis> tracks;
    for (const auto& t : record["tracks"]) {
        if (!t.is_object() || !requireText(t, "trackName") || !requireBool(t, "isMaster")) return std::nullopt;
        for (const char* key : kAnalysisNumbers)
            if (!optionalNumberOk(t, key)) return std::nullopt;
        tracks.push_back(readTrack(t));
    }
    if (!isOk(record)) return std::nullopt;
    return tracks;
}

std::optional<std::vector<TrackAnalysis>> decodeAudioAnalysis(const Json& record) {
    if (auto tracks = analysisTracks(record, false)) return tracks;
    return analysisTracks(record, true);
}

QVariantList numbers(const std::vector<double>& values) {
    QVariantList out;
    for (double v : values) out.push_back(v);
    return out;
}

QVariantMap audioAnalysisBody(const std::vector<TrackAnalysis>& tracks) {
    QVariantList meters;
    QVariantList rows;
    for (const auto& t : tracks) {
        if (!t.shortTermLufs || *t.shortTermLufs <= -90) continue;
        QVariantMap meter;
        meter["name"] = q(t.trackName);
        meter["levelDb"] = std::clamp(*t.shortTermLufs, -60.0, 0.0);
        meters.push_back(meter);
        auto bands = t.bandValues();
        if (std::none_of(bands.begin(), bands.end(), [](double b) { return b > 0; })) continue;
        QVariantMap row;
        row["trackName"] = q(t.trackName);
        row["bands"] = numbers(bands);
        if (t.spectralTiltDb) {
            row["tiltText"] = ToolResultVisual::tiltText(*t.spectralTiltDb);
            row["tiltColor"] = ToolResultVisual::tiltColor(*t.spectralTiltDb);
        }
        rows.push_back(row);
    }
    if (meters.isEmpty()) return {};
    return {{"kind", "audioAnalysis"}, {"meterTracks", meters}, {"spectrumRows", rows}};
}

QVariantMap stereoRowMap(const TrackAnalysis& t) {
    auto row = StereoFieldRow::make(t.stereoWidth, t.phaseCorrelation);
    QVariantMap m;
    m["trackName"] = q(t.trackName);
    m["hasReading"] = row.hasReading;
    m["clampedWidth"] = row.clampedWidth;
    m["percentText"] = q(row.percentText);
    m["widthWord"] = q(row.widthWord);
    m["color"] = argb(row.color.red, row.color.green, row.color.blue, 1);
    if (row.correlationText) m["correlationText"] = q(*row.correlationText);
    return m;
}

QVariantMap levelsCompareRowMap(const TrackAnalysis& t) {
    auto row = LevelsCompareRow::make(t.shortTermLufs);
    QVariantMap m;
    m["trackName"] = q(t.trackName);
    m["fraction"] = row.fraction;
    m["zone"] = row.zone == LevelsCompareRow::Zone::red      ? "red"
                : row.zone == LevelsCompareRow::Zone::yellow ? "yellow"
                                                             : "green";
    m["valueText"] = q(row.valueText);
    return m;
}

QVariantMap showVisualBody(const Json& root) {
    if (!root.is_object() || !requireText(root, "diagramType") || !requireList(root, "tracks")) return {};
    std::vector<TrackAnalysis> tracks;
    for (const auto& t : root["tracks"]) {
        if (!t.is_object()) return {};
        if (!requireText(t, "trackName")) continue;
        tracks.push_back(readTrack(t));
    }
    const auto type = root["diagramType"].get<std::string>();
    const auto n = static_cast<double>(tracks.size());
    if (type == "stereo_field") {
        QVariantList rows;
        for (const auto& t : tracks) rows.push_back(stereoRowMap(t));
        return {{"kind", "stereoField"}, {"rows", rows}, {"height", std::max(n, 1.0) * 36 + 16}};
    }
    if (type == "freq_curve" && !tracks.empty()) {
        return {{"kind", "spectrumCurve"},
                {"trackName", q(tracks.front().trackName)},
                {"bands", numbers(tracks.front().bandValues())},
                {"height", 140}};
    }
    if (type == "freq_compare" && tracks.size() >= 2) {
        QVariantList entries;
        for (const auto& t : tracks)
            entries.push_back(QVariantMap{{"name", q(t.trackName)}, {"bands", numbers(t.bandValues())}});
        return {{"kind", "overlapCurve"}, {"tracks", entries}, {"height", 160}};
    }
    if (type == "levels_compare") {
        QVariantList rows;
        for (const auto& t : tracks) rows.push_back(levelsCompareRowMap(t));
        return {{"kind", "levelsCompare"}, {"rows", rows}, {"height", n * 28 + 30}};
    }
    return {};
}

QVariantMap trackDetailsBody(const Json& record) {
    if (!requireText(record, "status") || !requireText(record, "trackName") || !requireList(record, "plugins"))
        return {};
    const auto& plugins = record["plugins"];
    for (const auto& slot : plugins)
        if (!slot.is_object() || !requireInt(slot, "index") || !requireText(slot, "name") ||
            !requireBool(slot, "isBypassed"))
            return {};
    if (!isOk(record) || plugins.empty()) return {};
    const auto count = static_cast<long long>(plugins.size());
    QVariantList chain;
    for (const auto& slot : plugins) {
        const auto index = slot["index"].get<long long>();
        chain.push_back(QVariantMap{{"index", index},
                                    {"name", q(slot["name"].get<std::string>())},
                                    {"isBypassed", slot["isBypassed"].get<bool>()},
                                    {"showChevron", index < count - 1}});
    }
    return {{"kind", "pluginChain"}, {"trackName", q(record["trackName"].get<std::string>())}, {"slots", chain}};
}

QVariantMap pluginParametersBody(const Json& record) {
    if (!requireText(record, "status") || !requireText(record, "trackName") || !requireText(record, "pluginName") ||
        !requireList(record, "parameters"))
        return {};
    QVariantList kept;
    for (const auto& p : record["parameters"]) {
        if (!p.is_object() || !requireText(p, "label") || !requireText(p, "role") || !optionalTextOk(p, "value"))
            return {};
        const auto label = p["label"].get<std::string>();
        const auto value = has(p, "value") ? p["value"].get<std::string>() : std::string();
        if (value.empty() || label.rfind("Slider ", 0) == 0) continue;
        kept.push_back(QVariantMap{{"name", q(label)}, {"value", q(value)}, {"unit", QString()}});
    }
    if (!isOk(record) || kept.isEmpty()) return {};
    QVariantList rows;
    for (qsizetype i = 0; i < kept.size(); i += 4) rows.push_back(QVariantList(kept.mid(i, 4)));
    const auto header = record["pluginName"].get<std::string>() + " on " + record["trackName"].get<std::string>();
    return {{"kind", "parameters"}, {"header", q(header)}, {"rows", rows}};
}

QVariantMap trackListBody(const Json& record) {
    if (!requireText(record, "status") || !requireList(record, "tracks")) return {};
    QVariantList tracks;
    for (const auto& t : record["tracks"]) {
        if (!t.is_object() || !requireInt(t, "number") || !requireText(t, "name") || !requireBool(t, "isMuted") ||
            !requireBool(t, "isFolder"))
            return {};
        char number[32];
        std::snprintf(number, sizeof number, "%02lld", t["number"].get<long long>());
        tracks.push_back(QVariantMap{{"number", t["number"].get<long long>()},
                                     {"numberText", QString::fromLatin1(number)},
                                     {"name", q(t["name"].get<std::string>())},
                                     {"isMuted", t["isMuted"].get<bool>()},
                                     {"isFolder", t["isFolder"].get<bool>()}});
    }
    if (!isOk(record) || tracks.isEmpty()) return {};
    return {{"kind", "trackList"}, {"tracks", tracks}};
}

}  // namespace

QVariantMap ToolResultVisual::describe(const std::string& toolName, const std::string& resultJSON) {
    auto parsed = json::parse(resultJSON);
    if (!parsed) return {};
    const Json& root = *parsed;
    try {
        if (toolName == "get_audio_analysis" || toolName == "listen_to_playback") {
            if (!root.is_object()) return {};
            auto tracks = decodeAudioAnalysis(root);
            return tracks ? audioAnalysisBody(*tracks) : QVariantMap{};
        }
        if (toolName == "show_visual") return showVisualBody(root);
        if (!root.is_object()) return {};
        if (toolName == "get_track_details") return trackDetailsBody(root);
        if (toolName == "get_plugin_parameters") return pluginParametersBody(root);
        if (toolName == "list_tracks") return trackListBody(root);
    } catch (const Json::exception&) {
        // An integer out of range for its field: the record does not decode.
    }
    return {};
}

QVariantMap ToolResultVisual::describe(const QString& toolName, const QString& resultJSON) const {
    return describe(toolName.toStdString(), resultJSON.toStdString());
}

QString ToolResultVisual::tiltText(double tiltDb) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.1f dB tilt", tiltDb);
    return QString::fromLatin1(text);
}

QString ToolResultVisual::tiltColor(double tiltDb) {
    const double opacity = 0.3 + 0.5 * std::min(std::fabs(tiltDb) / 6.0, 1.0);
    return tiltDb < 0 ? argb(0.8, 0.45, 0.4, opacity) : argb(0.4, 0.65, 0.95, opacity);
}

QString ToolResultVisual::barColor(int index) {
    static const std::array<std::array<double, 3>, 5> colours{
        {{0.85, 0.45, 0.4}, {0.9, 0.55, 0.35}, {0.75, 0.7, 0.45}, {0.5, 0.7, 0.75}, {0.4, 0.65, 0.95}}};
    const auto& c = colours[static_cast<std::size_t>(std::clamp(index, 0, 4))];
    return argb(c[0], c[1], c[2], 0.75);
}

}  // namespace velmora
