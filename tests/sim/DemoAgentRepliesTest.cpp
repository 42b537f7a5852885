// The demo agent's closing words are its own: whatever a tool answers (a change that went through, a
// failure, Logic gone), the reply is built from the fields of the result, never from the sentences the
// tool wrote for the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/demo/DemoAgent.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;
using Agent = sim::DemoAgent;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::vector<std::string> kTracks = {"Kick",     "Snare",       "Bass",      "Keys",
                                          "Lead Vox", "Backing Vox", "Vocal Verb"};

// Every kind of line a tool writes for the model: a batch's columns and count, headings in capitals, an
// error kind and instructions.
const std::string kModelText =
    "Channel EQ on Keys \u2014 1/2 writes succeeded.\n"
    "OK    Band 3 Gain: Band 3 Gain: 0.0 dB \u2192 3.0 dB\n"
    "FAIL  Attack: Could not open the plugin window [error_kind: write_missed]\n"
    "TRACK STATUS: 'Keys': NOT MONITORED \u2014 nothing reached the app from ANY track. Do not retry. Tell "
    "the user to wait.";

const char* const kNeverSaid[] = {"TRACK STATUS", "NOT MONITORED", "from ANY track", "writes succeeded",
                                  "error_kind",   "Do not",        "Tell the user"};

Json chainOf(const std::vector<std::string>& names) {
    Json plugins = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i)
        plugins.push_back({{"index", i}, {"name", names[i]}, {"isBypassed", false}});
    return plugins;
}

// What Logic shows when every read goes through: each track at -4.0 dB, centred, with a Channel EQ, a
// Compressor and a DeEsser 2 (the reverb takes Bus 1); every plug-in control at a value of its own.
Json read(const std::string& tool) {
    if (tool == "list_tracks") {
        Json list = Json::array();
        for (const auto& name : kTracks) list.push_back({{"name", name}, {"isMuted", false}});
        return {{"status", "ok"}, {"tracks", list}};
    }
    if (tool == "get_track_details") {
        Json tracks = Json::array();
        for (const auto& name : kTracks) {
            Json d = {{"status", "ok"},
                      {"trackName", name},
                      {"volumeDb", -4.0},
                      {"volumeDisplay", "-4.0 dB"},
                      {"pan", "0"},
                      {"plugins", chainOf({"Channel EQ", "Compressor", "DeEsser 2", "Limiter"})}};
            if (name == "Vocal Verb") d["inputBus"] = "Bus 1";
            tracks.push_back(d);
        }
        return {{"status", "ok"}, {"tracks", tracks}};
    }
    Json parameters = Json::array();
    for (const char* label : {"Band 3 Gain", "Threshold", "Attack", "Band 1 Gain", "Low Cut Frequency"})
        parameters.push_back({{"def", {{"label", label}}}, {"currentDisplay", "1.0"}});
    return {{"status", "ok"}, {"trackName", "Lead Vox"}, {"parameters", parameters}};
}

enum class Answer { success, failure, logicGone };

// What the tool under test answers: the line a change of it shows, with the model's lines around it; a
// failure of the model's lines alone; or Logic gone, as every call to Logic says then.
Json answer(const std::string& tool, Answer how) {
    if (how == Answer::logicGone)
        return {
            {"status", "error"},
            {"message", "Logic Pro is not running. Do not retry \u2014 tell the user what to fix first."}};
    if (how == Answer::failure)
        return {{"status", "error"}, {"message", kModelText}, {"summary", kModelText}, {"error", kModelText}};
    if (tool == "listen_to_playback")
        return {{"status", "ok"},
                {"summary", "Audio captured for analyze_audio: Keys, Stereo Out. " + kModelText},
                {"message", kModelText}};
    if (tool == "analyze_audio")
        return {{"status", "ok"},
                {"text", "== Keys ==\n[Audio] Warm and steady.\n" + kModelText},
                {"message", kModelText}};
    if (tool == "list_tracks" || tool == "get_track_details" || tool == "get_plugin_parameters") {
        Json out = read(tool);
        out["message"] = kModelText;
        return out;
    }
    std::string moved;
    if (tool == "set_track_volume") moved = "Keys volume: -4.0 dB \u2192 -6.0 dB\n";
    if (tool == "set_track_pan") moved = "Keys pan: 0 \u2192 -30 (raw -30)\n";
    if (tool == "set_plugin_parameter") moved = "Threshold: -20.0 dB \u2192 -24.0 dB\n";
    if (tool == "set_send_level") moved = "Send Keys \u2192 Bus 1: -\u221E dB \u2192 -15.0 dB\n";
    return {{"status", "ok"},
            {"message", moved + kModelText},
            {"summary", kModelText},
            {"updatedPlugins", chainOf({"Channel EQ", "Compressor", "Limiter"})},
            {"new_name", "Piano"}};
}

// A call that is not under test: a read shows the song, anything else goes through.
Json goesThrough(const std::string& tool) {
    if (tool == "list_tracks" || tool == "get_track_details" || tool == "get_plugin_parameters")
        return read(tool);
    return answer(tool, Answer::success);
}

struct Outcome {
    std::string prose;
    bool called = false;  // the tool under test was called
};

// A turn to its closing words: the tool under test answers `how` (after Logic is gone, every call does),
// every other call goes through.
Outcome run(const std::string& message, const std::vector<std::string>& history, const std::string& tool,
            Answer how) {
    Agent::Turn turn;
    turn.ask.message = message;
    turn.ask.historyTexts = history;
    turn.ask.fromUser.assign(history.size(), false);
    Outcome result;
    bool gone = false;
    for (int round = 0; round < 12; ++round) {
        const auto step = Agent::next(turn);
        if (step.calls.empty()) {
            result.prose = step.prose;
            return result;
        }
        for (const auto& call : step.calls) {
            const bool underTest = call.name == tool;
            result.called = result.called || underTest;
            if (gone)
                turn.outputs.emplace_back(call.name, answer(call.name, Answer::logicGone));
            else
                turn.outputs.emplace_back(call.name,
                                          underTest ? answer(call.name, how) : goesThrough(call.name));
            gone = gone || (underTest && how == Answer::logicGone);
        }
    }
    ADD_FAILURE() << "the agent kept going";
    return result;
}

TEST(DemoAgentReplies, NoReplyHoldsATextWrittenForTheModel) {
    const std::string plan =
        "[PLAN YOU PROPOSED, awaiting the user's yes: Lead Vox sitting in the mix]\n"
        "set_plugin_parameters {\"track_name\":\"Lead "
        "Vox\",\"plugin_name\":\"Compressor\",\"plugin_index\":1,"
        "\"params\":[{\"parameter_name\":\"Threshold\",\"value\":\"-24 dB\"}]}";
    const std::string removalAsked =
        "[tool failed] remove_plugin | args: {\"track_name\":\"Lead Vox\",\"plugin_name\":\"DeEsser 2\"} | "
        "result: Not removed.";
    struct Case {
        std::string message;
        std::vector<std::string> history;
        std::vector<std::string> tools;  // each tool of the turn, answering in turn
    };
    const std::vector<Case> cases = {
        {"list the tracks", {}, {"list_tracks"}},
        {"describe the tracks", {}, {"get_track_details"}},
        {"what's the bass level?", {}, {"get_track_details"}},
        {"set the keys to -6 dB", {}, {"get_track_details", "set_track_volume"}},
        {"pan the keys left 30", {}, {"get_track_details", "set_track_pan"}},
        {"mute the snare", {}, {"set_track_mute"}},
        {"solo the lead vox", {}, {"set_track_solo"}},
        {"add a limiter to the bass", {}, {"add_plugin"}},
        {"remove the de-esser from the lead vox", {}, {"remove_plugin"}},
        {"yes", {removalAsked}, {"remove_plugin"}},
        {"bypass the compressor on the lead vox", {}, {"set_plugin_bypass"}},
        {"move the compressor on the lead vox before the eq", {}, {"reorder_plugin"}},
        {"set the compressor threshold on the lead vox to -24 dB",
         {},
         {"get_plugin_parameters", "set_plugin_parameter"}},
        {"send the keys to the vocal verb at -15 dB", {}, {"get_track_details", "set_send_level"}},
        {"rename the keys to Piano", {}, {"rename_track"}},
        {"listen to the keys", {}, {"listen_to_playback", "analyze_audio"}},
        {"listen to the mix", {}, {"listen_to_playback", "analyze_audio"}},
        {"Do it", {plan}, {"get_plugin_parameters", "set_plugin_parameters"}},
        {"put it back",
         {"[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Keys\",\"value\":\"-6.0 dB\"}]} "
          "| "
          "result: Keys volume: 0.0 dB \u2192 -4.0 dB"},
         {"get_track_details", "set_track_volume"}},
        {"put it back",
         {"[tool ok] add_plugin | args: {\"track_name\":\"Keys\",\"plugin_name\":\"Limiter\"} | result: "
          "Added "
          "Limiter to Keys at slot 3."},
         {"get_track_details", "remove_plugin"}},
        {"put it back",
         {"[tool ok] set_send_level | args: "
          "{\"track_name\":\"Keys\",\"bus_label\":\"Bus 1\",\"target_db\":-15,\"create\":true} | result: "
          "Send "
          "Keys \u2192 Bus 1: -\u221E dB \u2192 -15.0 dB"},
         {"set_send_level"}},
        {"put it back",
         {"[tool ok] set_track_mute | args: {\"enabled\":true,\"track_names\":[\"Snare\"]} | result: Muted "
          "Snare."},
         {"set_track_mute"}},
    };
    for (const auto& c : cases)
        for (const auto& tool : c.tools)
            for (const Answer how : {Answer::success, Answer::failure, Answer::logicGone}) {
                SCOPED_TRACE(c.message + " / " + tool + " / " + std::to_string(static_cast<int>(how)));
                const Outcome r = run(c.message, c.history, tool, how);
                EXPECT_TRUE(r.called) << "the turn never called " << tool << ": " << r.prose;
                EXPECT_FALSE(r.prose.empty());
                for (const char* text : kNeverSaid) EXPECT_FALSE(contains(r.prose, text)) << r.prose;
                for (const std::string lead : {"OK ", "FAIL "})
                    EXPECT_FALSE(r.prose.rfind(lead, 0) == 0 || contains(r.prose, "\n" + lead)) << r.prose;
            }
}

}  // namespace
}  // namespace velmora
