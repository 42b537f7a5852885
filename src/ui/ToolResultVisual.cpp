/*
 * Turns the JSON result of a tool call into a map a view can draw. The tool name picks a body
 * builder, which decodes the result, drops entries with nothing to show and returns a map whose
 * "kind" names the drawing and whose other keys carry its data. An empty map is the common answer
 * for "nothing to draw": unreadable JSON, an unknown tool, a status other than "ok" or no usable
 * entries all end there. Colours leave as "#AARRGGBB" text, and no state is kept between calls.
 */
#include "ui/ToolResultVisual.hpp"

#include <QColor>
#include <QVariantList>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ListTracksResult.hpp"
#include "chat/ListenResult.hpp"
#include "chat/PluginParametersResult.hpp"
#include "chat/TrackDetailsResult.hpp"
#include "platform/Log.hpp"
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

// A key holding null counts as missing. The object test comes first, so an array or a plain value
// can be asked without harm.
bool has(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object[key].is_null();
}

// An optional number of a free "show_visual" object: absent when missing or not a finite number.
std::optional<double> number(const Json& object, const char* key) {
    if (!has(object, key) || !object[key].is_number()) return std::nullopt;
    double v = object[key].get<double>();
    // Infinities and NaN are turned away here, so the row and height code that follows sees finite
    // values or none.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

using TrackAnalysis = AudioAnalysisToolResult::TrackAnalysisInfo;

std::vector<double> bandValues(const TrackAnalysis& t) {
    const auto bands = t.spectralBands();
    return {bands.begin(), bands.end()};
}

// The shape of the result decides, not the tool's name: the analysis form is tried first, then the
// listening form. A record that decodes but isn't "ok" falls through to the next attempt.
std::optional<std::vector<TrackAnalysis>> decodeAudioAnalysis(const Json& root) {
    if (auto analysis = AudioAnalysisToolResult::decode(root); analysis && analysis->status == "ok")
        return analysis->tracks;
    if (auto listen = ListenResult::decode(root); listen && listen->status == "ok") return listen->tracks;
    return std::nullopt;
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
        // A track without a reading, or at -90 or lower, is left out altogether. One at -75 stays
        // and is drawn at the meter's floor of -60.
        if (!t.shortTermLufs || *t.shortTermLufs <= -90) continue;
        QVariantMap meter;
        meter["name"] = q(t.trackName);
        meter["levelDb"] = std::clamp(*t.shortTermLufs, -60.0, 0.0);
        meters.push_back(meter);
        auto bands = bandValues(t);
        // A track with no positive band keeps the meter pushed above but gets no spectrum row, so
        // there can be fewer rows than meters, never more.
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
    // Testing the meters is enough, because a spectrum row is only added after its track's meter.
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
    m["color"] = argb(row.color.red, row.color.green, row.color.blue, row.color.opacity);
    // The key is left out when there is no correlation text, so a view must test for it.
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

// Reads a free-form object field by field instead of through a record decoder. Numbers that are
// missing or of the wrong type become absent, while a missing diagram type or track array ends the
// attempt.
QVariantMap showVisualBody(const Json& root) {
    if (!root.is_object() || !has(root, "diagramType") || !root["diagramType"].is_string() ||
        !has(root, "tracks") || !root["tracks"].is_array())
        return {};
    std::vector<TrackAnalysis> tracks;
    for (const auto& t : root["tracks"]) {
        // An entry that isn't an object rejects the whole diagram; an object without a text name
        // only loses its own place.
        if (!t.is_object()) return {};
        if (!has(t, "trackName") || !t["trackName"].is_string()) continue;
        TrackAnalysis track;
        track.trackName = t["trackName"].get<std::string>();
        track.shortTermLufs = number(t, "shortTermLufs");
        track.subBandRatio = number(t, "subBandRatio");
        track.bassBandRatio = number(t, "bassBandRatio");
        track.lowMidBandRatio = number(t, "lowMidBandRatio");
        track.highMidBandRatio = number(t, "highMidBandRatio");
        track.airBandRatio = number(t, "airBandRatio");
        track.stereoWidth = number(t, "stereoWidth");
        track.phaseCorrelation = number(t, "phaseCorrelation");
        tracks.push_back(std::move(track));
    }
    const auto type = root["diagramType"].get<std::string>();
    const auto n = static_cast<double>(tracks.size());
    if (type == "stereo_field") {
        QVariantList rows;
        for (const auto& t : tracks) rows.push_back(stereoRowMap(t));
        // Each row takes 36 and the frame 16, with room for at least one row: three tracks give
        // 124, none gives 52.
        return {{"kind", "stereoField"}, {"rows", rows}, {"height", std::max(n, 1.0) * 36 + 16}};
    }
    // Only the first track is drawn, however many were sent. Without any track the type matches no
    // branch and the result is empty.
    if (type == "freq_curve" && !tracks.empty()) {
        return {{"kind", "spectrumCurve"},
                {"trackName", q(tracks.front().trackName)},
                {"bands", numbers(bandValues(tracks.front()))},
                {"height", 140}};
    }
    // A comparison needs two named tracks; since nameless ones were skipped above, a list of two
    // can still end up too short.
    if (type == "freq_compare" && tracks.size() >= 2) {
        QVariantList entries;
        for (const auto& t : tracks)
            entries.push_back(QVariantMap{{"name", q(t.trackName)}, {"bands", numbers(bandValues(t))}});
        return {{"kind", "overlapCurve"}, {"tracks", entries}, {"height", 160}};
    }
    if (type == "levels_compare") {
        QVariantList rows;
        for (const auto& t : tracks) rows.push_back(levelsCompareRowMap(t));
        // Unlike the stereo field, no minimum row is reserved: three tracks give 114, none gives
        // 30.
        return {{"kind", "levelsCompare"}, {"rows", rows}, {"height", n * 28 + 30}};
    }
    return {};
}

QVariantMap trackDetailsBody(const Json& root) {
    auto record = TrackDetailsResult::decode(root);
    if (!record || record->status != "ok" || record->plugins.empty()) return {};
    // Signed, so that `count - 1` can be compared with the slot's signed index without a
    // mixed-sign comparison.
    const auto count = static_cast<std::int64_t>(record->plugins.size());
    QVariantList chain;
    for (const auto& slot : record->plugins)
        chain.push_back(QVariantMap{{"index", static_cast<qlonglong>(slot.index)},
                                    {"name", q(slot.name)},
                                    {"isBypassed", slot.isBypassed},
                                    {"showChevron", slot.index < count - 1}});
    // The chevron joins a slot to the next one and relies on indexes counted from 0: of three
    // slots, 0 and 1 get it and 2 doesn't. The slot's own index decides, not its place in the
    // loop.
    return {{"kind", "pluginChain"}, {"trackName", q(record->trackName)}, {"slots", chain}};
}

QVariantMap pluginParametersBody(const Json& root) {
    auto record = PluginParametersResult::fromToolOutput(root);
    if (!record || record->status != "ok") return {};
    QVariantList kept;
    for (const auto& p : record->parameters) {
        // Parameters without a value are dropped, as are those whose label begins with "Slider ";
        // searching backwards from position 0 can match only at the start, which makes it a prefix
        // test.
        if (!p.value || p.value->empty() || p.label.rfind("Slider ", 0) == 0) continue;
        kept.push_back(QVariantMap{{"name", q(p.label)}, {"value", q(*p.value)}, {"unit", QString()}});
    }
    if (kept.isEmpty()) return {};
    QVariantList rows;
    // Cuts the list into rows of four, the last one shorter: ten parameters give 4, 4 and 2.
    // `push_back` stores each slice as one nested list, where `append` would flatten it into the
    // outer one.
    for (qsizetype i = 0; i < kept.size(); i += 4) rows.push_back(QVariantList(kept.mid(i, 4)));
    return {{"kind", "parameters"},
            {"header", q(record->pluginName + " on " + record->trackName)},
            {"rows", rows}};
}

QVariantMap trackListBody(const Json& root) {
    auto record = ListTracksResult::decode(root);
    if (!record || record->status != "ok" || record->tracks.empty()) return {};
    QVariantList tracks;
    for (const auto& t : record->tracks) {
        char number[32];
        // Pads to two digits without cutting longer numbers: 7 becomes "07" and 123 stays "123".
        // The buffer has room for any 64-bit value.
        std::snprintf(number, sizeof number, "%02lld", static_cast<long long>(t.number));
        tracks.push_back(QVariantMap{{"number", static_cast<qlonglong>(t.number)},
                                     {"numberText", QString::fromLatin1(number)},
                                     {"name", q(t.name)},
                                     {"isMuted", t.isMuted},
                                     {"isFolder", t.isFolder}});
    }
    return {{"kind", "trackList"}, {"tracks", tracks}};
}

}  // namespace

// The names tested here must match the tools' names exactly. The two audio tools share a branch
// because their results decode to the same list of tracks.
QVariantMap ToolResultVisual::describe(const std::string& toolName, const std::string& resultJSON) {
    auto parsed = json::parse(resultJSON);
    if (!parsed) return {};
    const Json& root = *parsed;
    if (toolName == "get_audio_analysis" || toolName == "listen_to_playback") {
        auto tracks = decodeAudioAnalysis(root);
        return tracks ? audioAnalysisBody(*tracks) : QVariantMap{};
    }
    if (toolName == "show_visual") return showVisualBody(root);
    if (toolName == "get_track_details") return trackDetailsBody(root);
    if (toolName == "get_plugin_parameters") return pluginParametersBody(root);
    if (toolName == "list_tracks") return trackListBody(root);
    return {};
}

QVariantMap ToolResultVisual::describe(const QString& toolName, const QString& resultJSON) const {
    return answerContained(
        "ToolResultVisual", "drawing a tool's result failed", QVariantMap{},
        [&]() -> QVariantMap { return describe(toolName.toStdString(), resultJSON.toStdString()); });
}

// The sign is always written, so a rise and a fall read differently: 1.5 gives "+1.5 dB tilt" and
// -3 gives "-3.0 dB tilt".
QString ToolResultVisual::tiltText(double tiltDb) {
    return QString::fromStdString(fmt::format("{:+.1f} dB tilt", tiltDb));
}

QString ToolResultVisual::tiltColor(double tiltDb) {
    // Opacity grows with the size of the tilt and levels off at 6 dB: 0 gives 0.3, 3 gives 0.55,
    // and 6 or more gives 0.8. The sign picks the hue, with zero counted as positive.
    const double opacity = 0.3 + 0.5 * std::min(std::fabs(tiltDb) / 6.0, 1.0);
    return tiltDb < 0 ? argb(0.8, 0.45, 0.4, opacity) : argb(0.4, 0.65, 0.95, opacity);
}

QString ToolResultVisual::barColor(int index) {
    static const std::array<std::array<double, 3>, 5> colours{
        {{0.85, 0.45, 0.4}, {0.9, 0.55, 0.35}, {0.75, 0.7, 0.45}, {0.5, 0.7, 0.75}, {0.4, 0.65, 0.95}}};
    // An index outside the five bands takes the nearest end: -1 gets the first colour, 9 the last.
    const auto& c = colours[static_cast<std::size_t>(std::clamp(index, 0, 4))];
    return argb(c[0], c[1], c[2], 0.75);
}

QString ToolResultVisual::bandColor(int index) const {
    return answerContained("ToolResultVisual", "reading a band's colour failed", QString(),
                           [&] { return barColor(index); });
}

}  // namespace velmora
