/*
 * Reads Logic's transport for the model and works out tempo and bar length for other callers. A
 * tempo comes from Logic's display when that is plausible, otherwise from the most recently
 * updated companion plug-in that has a plausible one. The bar length builds on that tempo and the
 * time signature and falls back to defaults where either is missing. The transport call needs the
 * main window first, then fills a result in which an unreadable value stays empty.
 */
#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/TransportResult.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

using json::Json;

namespace {

// Both limits are inclusive and apply to tempos from Logic and from plug-ins alike, so a misread
// display cannot pass as a tempo.
constexpr double kMinTempo = 20;
constexpr double kMaxTempo = 400;

std::optional<double> parseDecimal(const std::string& text) {
    // Read the same under any process locale: Logic's display and the model both write a decimal point.
    auto value = text::parseDouble(text::trimSpaces(NumberText::normalized(text)));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseWhole(const std::string& piece) {
    return text::parseInteger(text::trimSpaces(piece));
}

// A key of the wrong type counts as missing, here and in the two helpers below, so an odd reading
// gives an empty value or false instead of a JSON type exception.
std::optional<std::string> stringKey(const Json& reading, const char* key) {
    auto it = reading.find(key);
    if (it == reading.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool boolKey(const Json& reading, const char* key) {
    auto it = reading.find(key);
    return it != reading.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> intKey(const Json& reading, const char* key) {
    auto it = reading.find(key);
    if (it == reading.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Logic's own display when it says exactly the tempo; otherwise the tempo to two decimals.
std::string tempoText(const Json& reading, double tempo) {
    auto shown = stringKey(reading, "tempo").value_or("");
    // The display is reused only if it parses to this very tempo. When the tempo came from a
    // plug-in instead, the two differ and the number is rounded: 127.456 becomes 127.46.
    if (auto value = parseDecimal(shown); value && *value == tempo) return shown;
    // Written the same whatever the user's locale: the model always reads a decimal point.
    return text::formatNumber(std::round(tempo * 100) / 100);
}

}  // namespace

std::optional<double> ChatToolExecutor::pluginTempo(const std::vector<CompanionInstanceState>& instances) {
    // Sorting pointers leaves the caller's vector alone and avoids copying the instances. The
    // stable sort keeps the given order for equal update times.
    std::vector<const CompanionInstanceState*> newestFirst;
    for (const auto& instance : instances) newestFirst.push_back(&instance);
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const auto* a, const auto* b) { return a->lastUpdateTime > b->lastUpdateTime; });
    // The newest instance does not win outright: one without an analysis, or with a tempo out of
    // range or NaN, is passed over for an older one.
    for (const auto* instance : newestFirst)
        if (instance->analysis && instance->analysis->bpm >= kMinTempo &&
            instance->analysis->bpm <= kMaxTempo)
            return instance->analysis->bpm;
    return std::nullopt;
}

std::optional<double> ChatToolExecutor::knownTempo(const json::Json& reading,
                                                   const std::vector<CompanionInstanceState>& instances) {
    // The tempo may be stored as text, an integer or a fraction. All three are turned into text so
    // that one parser and one range check cover them; anything else leaves the text empty.
    std::string text;
    if (reading.is_object()) {
        auto it = reading.find("tempo");
        if (it != reading.end()) {
            if (it->is_string())
                text = it->get<std::string>();
            else if (it->is_number_integer())
                text = std::to_string(it->get<std::int64_t>());
            else if (it->is_number())
                text = json::dumpCompact(*it);
        }
    }
    if (auto value = parseDecimal(text); value && *value >= kMinTempo && *value <= kMaxTempo) return value;
    return pluginTempo(instances);
}

// A beat of the time signature is 4 / noteValue quarter notes long. At 120 BPM, "6/8" gives 0.5 *
// 6 * 4 / 8 = 1.5 seconds, and "4/4" gives 2.
double ChatToolExecutor::secondsPerBar(double tempo, const std::optional<std::string>& timeSignature) {
    std::vector<std::string> pieces;
    for (auto& piece : text::split(timeSignature.value_or(""), "/"))
        if (!piece.empty()) pieces.push_back(piece);
    // A missing or unreadable part counts as 4, so no signature at all means 4/4. Zero and
    // negative values become 1, which keeps the division below from hitting zero.
    auto readPart = [&](std::size_t index) -> std::int64_t {
        if (index >= pieces.size()) return 4;
        auto value = parseWhole(pieces[index]);
        if (!value) return 4;
        return *value <= 0 ? 1 : *value;
    };
    const double beats = static_cast<double>(readPart(0));
    const double noteValue = static_cast<double>(readPart(1));
    const double bpm = tempo > 1 ? tempo : 1;  // NaN fails the test and counts as 1
    // The floor of half a second catches very short bars: "1/4" at 300 BPM works out to 0.2
    // seconds and is returned as 0.5.
    return std::max(0.5, (60.0 / bpm) * beats * 4.0 / noteValue);
}

double ChatToolExecutor::secondsPerBar(const json::Json& reading,
                                       const std::vector<CompanionInstanceState>& instances) {
    // With no usable tempo anywhere, 120 BPM is assumed, which makes a 4/4 bar 2 seconds long.
    return secondsPerBar(knownTempo(reading, instances).value_or(120.0),
                         reading.is_object() ? stringKey(reading, "timeSignature") : std::nullopt);
}

AgentToolOutputPayload ChatToolExecutor::executeGetTransport(const std::string& callID,
                                                             std::vector<ToolExecution>& toolsUsed) {
    auto [window, failure] = mainWindowOrFailure();
    if (!window) {
        auto message = failure.value_or("Logic's Tracks window could not be found.");
        toolsUsed.push_back({"get_transport", message, false, callID});
        return makeErrorToolOutput(callID, message);
    }
    auto& logic = s_.logicInspector;
    Json reading = logic.readTransport(*window);
    // Replacing a failed reading with an empty object lets the lookups below run unchanged and
    // find nothing.
    if (!reading.is_object()) reading = Json::object();
    TransportResult result;
    result.playheadBar = logic.currentBar(*window);
    result.cycleEnabled = boolKey(reading, "cycleEnabled");
    if (auto tempo = knownTempo(reading, companionInstances())) result.tempo = tempoText(reading, *tempo);
    result.timeSignature = stringKey(reading, "timeSignature");
    if (boolKey(reading, "isPlaying")) {
        // A lit Play button alone can lie; a moving playhead settles it.
        auto before = logic.playheadFingerprint(*window);
        s_.clock.sleepSeconds(0.3);
        auto after = logic.playheadFingerprint(*window);
        // If either look at the playhead failed there is nothing to compare, and the lit button is
        // believed. The wait of 0.3 seconds is spent only when the button is lit.
        result.isPlaying = (before && after) ? *before != *after : true;
    }
    result.isRecording = boolKey(reading, "isRecording");
    result.globalSolo = boolKey(reading, "globalSolo");
    // The cycle bars are copied only while the cycle is on, so a range left over from earlier is
    // not reported as active.
    if (result.cycleEnabled) {
        result.cycleStartBar = intKey(reading, "cycleStartBar");
        result.cycleEndBar = intKey(reading, "cycleEndBar");
    }
    std::string summary = "Read transport: bar=" +
                          (result.playheadBar ? std::to_string(*result.playheadBar) : std::string("?")) +
                          ", tempo=" + result.tempo.value_or("?") +
                          ", time sig=" + result.timeSignature.value_or("?") + ".";
    if (result.cycleEnabled) {
        summary += " cycle=on";
        if (result.cycleStartBar && result.cycleEndBar)
            summary +=
                " " + std::to_string(*result.cycleStartBar) + "-" + std::to_string(*result.cycleEndBar);
    }
    toolsUsed.push_back({"get_transport", summary, true, callID});
    return makeToolOutput(callID, result);
}

}  // namespace velmora
