/*
 * Delivers an answer from the model: a trimmed, non-empty prose text and, if asked for, chart data
 * drawn from earlier listening analyses. Chart data that cannot be found does not fail the call;
 * the prose still goes out, with a droppedVisual note. The stored analyses are looked up by thread
 * in the executor's state and are not changed here.
 */
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

// Four types have fixed titles; any other is built from its own words, so "phase_scope" becomes
// "Phase Scope".
std::string chartTitle(const std::string& type) {
    if (type == "stereo_field") return "Stereo field";
    if (type == "freq_curve") return "Frequency curve";
    if (type == "freq_compare") return "Frequency comparison";
    if (type == "levels_compare") return "Level comparison";
    // Each word's first character is capitalised as a whole character (an accented letter written
    // with a combining mark included); the rest of the word stays as the model wrote it.
    std::vector<std::string> words;
    for (const auto& word : text::split(text::replaceAll(type, "_", " "), " ")) {
        const auto characters = text::characterViews(word);
        if (characters.empty()) {
            words.push_back(word);
            continue;
        }
        words.push_back(text::uppercase(characters.front()) + word.substr(characters.front().size()));
    }
    return text::join(words, " ");
}

// Missing readings are filled in so that each key holds a number: -100 for loudness, 0 for the
// ratios and the width, 1 for phase correlation. The output does not mark which values were filled
// in.
Json trackEntry(const AudioAnalysisToolResult::TrackAnalysisInfo& info) {
    return {{"trackName", info.trackName},
            {"shortTermLufs", info.shortTermLufs.value_or(-100)},
            {"subBandRatio", info.subBandRatio.value_or(0)},
            {"bassBandRatio", info.bassBandRatio.value_or(0)},
            {"lowMidBandRatio", info.lowMidBandRatio.value_or(0)},
            {"highMidBandRatio", info.highMidBandRatio.value_or(0)},
            {"airBandRatio", info.airBandRatio.value_or(0)},
            {"stereoWidth", info.stereoWidth.value_or(0)},
            {"phaseCorrelation", info.phaseCorrelation.value_or(1)}};
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeRespond(const std::string& callID, const std::string& args,
                                                        const std::string& threadID,
                                                        std::vector<ToolExecution>& toolsUsed) {
    auto parsed = parseArgs(args);
    if (!parsed) return makeToolError(callID, "respond", "Malformed arguments.", std::nullopt, toolsUsed);
    auto proseIt = parsed->find("prose");
    // A prose value that is absent, not a string or only whitespace ends as an empty text and gets
    // the same error.
    const std::string prose =
        proseIt != parsed->end() && proseIt->is_string() ? text::trim(proseIt->get<std::string>()) : "";
    if (prose.empty())
        return makeToolError(callID, "respond", "`prose` is required and cannot be empty.", std::nullopt,
                             toolsUsed);

    Json out = {{"status", "ok"}, {"prose", prose}};
    auto visual = parsed->find("visual");
    // A visual without both a string type and a string list of tracks is skipped silently, with
    // neither chart nor droppedVisual note.
    if (visual != parsed->end() && visual->is_object() && visual->contains("type") &&
        (*visual)["type"].is_string() && visual->contains("tracks") && (*visual)["tracks"].is_string()) {
        const auto type = (*visual)["type"].get<std::string>();
        // The first list keeps the model's order and spelling for the summary; the set holds
        // lower-cased names for matching. "Kick, kick" gives two entries in the list and one in
        // the set.
        std::vector<std::string> requested;
        std::set<std::string> wanted;
        for (const auto& piece : text::split((*visual)["tracks"].get<std::string>(), ",")) {
            auto name = text::trimSpaces(piece);
            if (name.empty()) continue;
            requested.push_back(name);
            wanted.insert(text::lowercase(name));
        }
        Json tracks = Json::array();
        auto passes = state_.listenAnalysisByThread.find(threadID);
        if (passes != state_.listenAnalysisByThread.end()) {
            // Passes are searched newest first, and the first with a match is the only one used,
            // so tracks from different passes are never mixed. If Kick is in the newest pass and
            // Bass only in an older one, the chart shows Kick alone.
            for (const auto& pass : passes->second) {
                std::set<std::string> taken;
                for (const auto& info : pass) {
                    auto lower = text::lowercase(info.trackName);
                    // The insert tells whether the name is new in this pass, so of several tracks
                    // with the same name only the first is drawn.
                    if (!wanted.count(lower) || !taken.insert(lower).second) continue;
                    tracks.push_back(trackEntry(info));
                }
                if (!tracks.empty()) break;
            }
        }
        if (tracks.empty()) {
            out["droppedVisual"] = "no recent listen_to_playback data for " + text::join(requested, ", ");
        } else {
            auto metric = visual->find("metric");
            out["diagramType"] = type;
            out["diagramSummary"] = chartTitle(type) + " \u2014 " + text::join(requested, ", ");
            out["metric"] =
                metric != visual->end() && metric->is_string() ? metric->get<std::string>() : "freq";
            out["tracks"] = tracks;
        }
    }
    toolsUsed.push_back({"respond", prose, true, callID});
    return {callID, json::dumpCompact(out), std::nullopt};
}

}  // namespace velmora
