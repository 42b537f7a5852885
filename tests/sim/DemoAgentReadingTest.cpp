// How the demo agent reads the numbers in what the user typed: a decimal is taken whole, with a point
// or with the comma German writes, whatever the process's locale, and a chat's title keeps it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/demo/DemoAgent.hpp"
#include "testing/DecimalCommaLocale.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;

struct Reading {
    std::string message;
    std::string tool;
    std::string value;  // the value the call hands on for the track
};

const Reading kReadings[] = {
    {"pan the keys 12.5 right", "set_track_pan", "R12.5"},
    {"pan the keys 12,5 right", "set_track_pan", "R12.5"},
    {"pan the keys right 12.5", "set_track_pan", "R12.5"},
    {"pan the keys left 7,25", "set_track_pan", "L7.25"},
    {"pan the keys 30 left", "set_track_pan", "L30"},
    {"pan the keys left 30, then stop", "set_track_pan", "L30"},
    {"set the keys to -6.5 dB", "set_track_volume", "-6.5 dB"},
    {"set the keys to -6,5 dB", "set_track_volume", "-6.5 dB"},
    // Amounts written in words read as the same figures typed.
    {"set the keys volume to minus five dB for me, thanks", "set_track_volume", "-5.0 dB"},
    {"set the keys to minus six point five decibels", "set_track_volume", "-6.5 dB"},
    {"set the keys to minus twenty-four dB", "set_track_volume", "-24.0 dB"},
    {"pan the keys left thirty", "set_track_pan", "L30"},
    {"pan the keys twelve and a half right", "set_track_pan", "R12.5"},
    {"pan the keys to the left one", "set_track_pan", "L32"},
};

// Sends take their level as a number of dB.
struct SendLevel {
    std::string message;
    double db;
};

const SendLevel kSendLevels[] = {
    {"send the keys to bus 1 at -15.5 dB", -15.5},
    {"send the keys to bus 1 at -15,5 dB", -15.5},
    {"send the keys to bus 1 at -15 dB", -15},
    {"send the keys to bus 1 at minus fifteen and a half dB", -15.5},
    // A bare figure is in dB, as a fader's level is.
    {"send the keys to bus 1 at -6", -6},
};

struct Titled {
    std::string message;
    std::string title;
};

const Titled kTitles[] = {
    {"set the bass to -6.5 dB", "Set the bass to -6.5 dB"},
    {"pan the keys 12.5 right", "Pan the keys 12.5 right"},
    {"pan the keys 12,5 right, then mute the bass", "Pan the keys 12,5 right"},
    {"mute the bass. Then solo the keys", "Mute the bass"},
    {"bring it up 2. now", "Bring it up 2"},
    {"what about 1,5?", "What about 1,5"},
};

// The agent's step on `message` once the project's tracks are listed, and read when it reads them first
// (each at 0.0 dB, in the center).
sim::DemoAgent::Step stepAfterTheTrackList(const std::string& message) {
    sim::DemoAgent::Turn turn;
    turn.ask.message = message;
    turn.outputs.emplace_back("list_tracks",
                              Json{{"tracks", Json::array({{{"name", "Bass"}}, {{"name", "Keys"}}})}});
    auto step = sim::DemoAgent::next(turn);
    if (step.calls.size() == 1 && step.calls[0].name == "get_track_details") {
        Json tracks = Json::array();
        for (const char* name : {"Bass", "Keys"})
            tracks.push_back(
                {{"trackName", name}, {"volumeDb", 0.0}, {"volumeDisplay", "0.0 dB"}, {"pan", "0"}});
        turn.outputs.emplace_back("get_track_details", Json{{"tracks", tracks}});
        step = sim::DemoAgent::next(turn);
    }
    return step;
}

void expectReadings() {
    for (const auto& c : kReadings) {
        SCOPED_TRACE(c.message);
        const auto step = stepAfterTheTrackList(c.message);
        ASSERT_EQ(step.calls.size(), 1u) << step.prose;
        EXPECT_EQ(step.calls[0].name, c.tool);
        const Json& tracks = step.calls[0].arguments["tracks"];
        ASSERT_EQ(tracks.size(), 1u) << tracks.dump();
        EXPECT_EQ(tracks[0]["track_name"], "Keys");
        EXPECT_EQ(tracks[0]["value"], c.value);
    }
    for (const auto& c : kSendLevels) {
        SCOPED_TRACE(c.message);
        const auto step = stepAfterTheTrackList(c.message);
        ASSERT_EQ(step.calls.size(), 1u) << step.prose;
        EXPECT_EQ(step.calls[0].name, "set_send_level");
        EXPECT_EQ(step.calls[0].arguments["track_name"], "Keys");
        EXPECT_EQ(step.calls[0].arguments["target_db"], c.db);
    }
    for (const auto& c : kTitles)
        EXPECT_EQ(sim::DemoAgent::titleFor("User: " + c.message + "\nAssistant: Done."), c.title)
            << c.message;
}

// The agent's step on `message` with the tool outputs it has seen so far in the turn.
sim::DemoAgent::Step stepAfter(const std::string& message,
                               const std::vector<std::pair<std::string, Json>>& outputs) {
    sim::DemoAgent::Turn turn;
    turn.ask.message = message;
    turn.outputs.emplace_back("list_tracks",
                              Json{{"tracks", Json::array({{{"name", "Bass"}}, {{"name", "Keys"}}})}});
    for (const auto& output : outputs) turn.outputs.push_back(output);
    return sim::DemoAgent::next(turn);
}

// A fader move from where the fader stands (Keys at -4.0 dB): by the amount it names, typed or in
// words, by 3 dB when it names none, and a question, never a guess, when its amount cannot be read.
TEST(DemoAgentReading, AFaderMoveTakesTheAmountItNamesOrAsksForIt) {
    const Json details = {{"tracks", Json::array({{{"trackName", "Keys"}, {"volumeDb", -4.0}}})}};
    struct Move {
        std::string message;
        std::string value;  // empty: the agent asks
    };
    const Move moves[] = {
        {"turn the keys up", "-1.0 dB"},
        {"bring the keys down", "-7.0 dB"},
        {"turn the keys up 3 dB", "-1.0 dB"},
        {"bring the keys up 2", "-2.0 dB"},
        {"turn the keys down by three and a half dB", "-7.5 dB"},
        {"make the keys louder by two", "-2.0 dB"},
        {"turn the keys up one", "-3.0 dB"},
        {"bring the keys down by one", "-5.0 dB"},
        {"set the keys volume to loud", ""},
        {"turn the keys up by a lot", ""},
        {"turn the keys down a few dB", ""},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.message);
        const auto step = stepAfter(move.message, {{"get_track_details", details}});
        if (move.value.empty()) {
            EXPECT_TRUE(step.calls.empty());
            EXPECT_EQ(step.prose.rfind("How much should it move?", 0), 0u) << step.prose;
            continue;
        }
        ASSERT_EQ(step.calls.size(), 1u) << step.prose;
        EXPECT_EQ(step.calls[0].name, "set_track_volume");
        EXPECT_EQ(step.calls[0].arguments["tracks"][0]["value"], move.value);
    }
}

// A cut or boost at a frequency on a track's EQ reads the EQ, then moves the gain of the band that
// sits there from the value it reads; with no band there it asks which band. The fader never moves.
TEST(DemoAgentReading, ACutAtAFrequencyGoesToTheEqBandThere) {
    auto bandsAt = [](const std::vector<std::pair<std::string, std::string>>& bands) {
        Json parameters = Json::array();
        int band = 0;
        for (const auto& [frequency, gain] : bands) {
            const std::string name = "Band " + std::to_string(++band);
            parameters.push_back({{"def", {{"label", name + " Used"}}}, {"currentDisplay", "Used"}});
            parameters.push_back({{"def", {{"label", name + " Frequency"}}}, {"currentDisplay", frequency}});
            parameters.push_back({{"def", {{"label", name + " Gain"}}}, {"currentDisplay", gain}});
        }
        return Json{{"parameters", parameters}};
    };
    const Json nearBand = bandsAt({{"320 Hz", "1.0 dB"}, {"2.5 kHz", "0.0 dB"}, {"10.0 kHz", "2.0 dB"}});
    const Json noBandThere = bandsAt({{"632 Hz", "0.0 dB"}, {"2.5 kHz", "0.0 dB"}, {"10.0 kHz", "0.0 dB"}});
    struct Case {
        std::string message;
        Json read;
        std::string parameter;  // empty: the agent asks which band
        std::string value;
    };
    const Case cases[] = {
        {"cut 3 dB at 300 Hz on the bass eq", nearBand, "Band 1 Gain", "-2.0 dB"},
        {"boost two dB at 10 kHz on the bass channel eq", nearBand, "Band 3 Gain", "4.0 dB"},
        {"cut at 2.5k on the bass eq", nearBand, "Band 2 Gain", "-3.0 dB"},
        {"cut 3 dB at 300 Hz on the bass eq", noBandThere, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto read = stepAfter(c.message, {});
        ASSERT_EQ(read.calls.size(), 1u) << read.prose;
        EXPECT_EQ(read.calls[0].name, "get_plugin_parameters");
        EXPECT_EQ(read.calls[0].arguments["track_name"], "Bass");
        EXPECT_EQ(read.calls[0].arguments["plugin_name"], "Channel EQ");
        const auto step = stepAfter(c.message, {{"get_plugin_parameters", c.read}});
        if (c.parameter.empty()) {
            EXPECT_TRUE(step.calls.empty());
            EXPECT_EQ(
                step.prose.rfind("Which band of the Channel EQ on Bass should move? None sits at 300 Hz", 0),
                0u)
                << step.prose;
            continue;
        }
        ASSERT_EQ(step.calls.size(), 1u) << step.prose;
        EXPECT_EQ(step.calls[0].name, "set_plugin_parameter");
        EXPECT_EQ(step.calls[0].arguments["parameter_name"], c.parameter);
        EXPECT_EQ(step.calls[0].arguments["value"], c.value);
    }
    // A band sits there but its gain cannot be read: nothing moves, and the reply says so.
    const auto unreadGain =
        stepAfter("cut 3 dB at 300 Hz on the bass eq",
                  {{"get_plugin_parameters", bandsAt({{"320 Hz", ""}, {"2.5 kHz", "0.0 dB"}})}});
    EXPECT_TRUE(unreadGain.calls.empty());
    EXPECT_EQ(unreadGain.prose,
              "I couldn't read the gain of Band 1 of the Channel EQ on Bass, so I left it alone.");
    // An amount it cannot read is asked about before anything is read.
    const auto unread = stepAfter("cut a little at 300 Hz on the bass eq by some", {});
    EXPECT_TRUE(unread.calls.empty());
    EXPECT_EQ(unread.prose.rfind("How much should it move?", 0), 0u) << unread.prose;
}

// The agent's write for `message` in a song of five tracks whose faders stand at -4.0 dB and whose EQs
// have bands at 320 Hz (+1.0 dB), 2.5 kHz (0.0 dB) and 10 kHz (+2.0 dB): the reads it asks for are
// answered until it writes or says something.
sim::DemoAgent::Step stepInFiveTracks(const std::string& message) {
    const std::vector<std::string> names = {"Bass", "Keys", "Snare", "Overheads", "Lead Vox"};
    Json tracks = Json::array(), details = Json::array();
    for (const auto& name : names) {
        tracks.push_back({{"name", name}});
        details.push_back({{"trackName", name}, {"volumeDb", -4.0}});
    }
    Json parameters = Json::array();
    int band = 0;
    for (const auto& [frequency, gain] : std::vector<std::pair<std::string, std::string>>{
             {"320 Hz", "1.0 dB"}, {"2.5 kHz", "0.0 dB"}, {"10.0 kHz", "2.0 dB"}}) {
        const std::string name = "Band " + std::to_string(++band);
        parameters.push_back({{"def", {{"label", name + " Used"}}}, {"currentDisplay", "Used"}});
        parameters.push_back({{"def", {{"label", name + " Frequency"}}}, {"currentDisplay", frequency}});
        parameters.push_back({{"def", {{"label", name + " Gain"}}}, {"currentDisplay", gain}});
    }
    sim::DemoAgent::Turn turn;
    turn.ask.message = message;
    turn.outputs.emplace_back("list_tracks", Json{{"tracks", tracks}});
    for (int round = 0; round < 4; ++round) {
        auto step = sim::DemoAgent::next(turn);
        if (step.calls.size() != 1) return step;
        if (step.calls[0].name == "get_track_details") {
            turn.outputs.emplace_back("get_track_details", Json{{"tracks", details}});
        } else if (step.calls[0].name == "get_plugin_parameters") {
            turn.outputs.emplace_back("get_plugin_parameters", Json{{"parameters", parameters}});
        } else {
            return step;
        }
    }
    ADD_FAILURE() << "the agent kept reading";
    return {};
}

// A level or gain move is written only when the request says what moves, which way and how much, in
// the words people use for them; when one of them cannot be read, the agent asks.
TEST(DemoAgentReading, AMoveIsWrittenOnlyWhenWhatWhichWayAndHowMuchAreRead) {
    struct Case {
        std::string message;
        std::string track;      // empty: the agent asks
        std::string parameter;  // empty: the fader
        std::string value;      // the value written, or the question's opening
    };
    const std::string manyDigits(400, '9');
    const Case cases[] = {
        // The usual words for down and up.
        {"drop the snare 2 dB", "Snare", "", "-6.0 dB"},
        {"back the overheads off 3 dB", "Overheads", "", "-7.0 dB"},
        {"take the keys down 2 dB", "Keys", "", "-6.0 dB"},
        {"take 2 dB off the keys", "Keys", "", "-6.0 dB"},
        {"pull the keys back 2 dB", "Keys", "", "-6.0 dB"},
        {"lower the keys two decibels", "Keys", "", "-6.0 dB"},
        {"add 2 dB to the keys", "Keys", "", "-2.0 dB"},
        {"turn the keys up a touch", "Keys", "", "-1.0 dB"},
        {"bring the keys down a bit", "Keys", "", "-7.0 dB"},
        // A gain move at a frequency moves the EQ band there, never the fader nor a new EQ.
        {"take 2 dB out at 300 Hz on the bass", "Bass", "Band 1 Gain", "-1.0 dB"},
        {"cut 300 Hz on the bass by 3 dB", "Bass", "Band 1 Gain", "-2.0 dB"},
        {"boost the vocal's 2k by one and a half dB", "Lead Vox", "Band 2 Gain", "1.5 dB"},
        {"add 2 dB at 10k on the keys eq", "Keys", "Band 3 Gain", "4.0 dB"},
        // Which way, said against itself or not at all.
        {"bring the keys up by -2 dB", "", "", "Which way should it move?"},
        {"change the keys volume by 3 dB", "", "", "Which way should it move?"},
        // Amounts that cannot be read whole.
        {"turn the keys down nine hundred ninety nine thousand", "", "", "How much should it move?"},
        {"turn the keys up 1e308 dB", "", "", "How much should it move?"},
        {"set the keys to 1e308 dB", "", "", "How much should it move?"},
        {"turn the keys up 1,000,000 dB", "", "", "How much should it move?"},
        {"turn the keys up " + manyDigits + " dB", "", "", "How much should it move?"},
        {"cut 3 dB at 1e3 Hz on the bass eq", "", "", "At which frequency?"},
        {"send the keys to bus 1 at minus one million dB", "", "",
         "At what level? I can't read \u201Cminus one million dB\u201D as an amount in dB."},
        // A figure without its whole part is not the digits after its mark.
        {"turn the keys up .5 dB", "", "", "How much should it move?"},
        {"turn the keys down -.5 dB", "", "", "How much should it move?"},
        {"send the keys to bus 1 at .5 dB", "", "", "At what level?"},
        // A send's level or bus that cannot be read whole is asked about, never the usual one taken.
        {"send the keys to bus 1 at 80", "", "",
         "At what level? I can't read \u201C80\u201D as an amount in dB."},
        {"send the keys to bus 1e3", "", "", "Which bus?"},
        {"send the keys to bus 1.5 at -6 dB", "", "", "Which bus?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 80));
        const auto step = stepInFiveTracks(c.message);
        if (c.track.empty()) {
            EXPECT_TRUE(step.calls.empty()) << (step.calls.empty() ? "" : step.calls[0].arguments.dump());
            EXPECT_EQ(step.prose.rfind(c.value, 0), 0u) << step.prose;
            continue;
        }
        ASSERT_EQ(step.calls.size(), 1u) << step.prose;
        const auto& args = step.calls[0].arguments;
        if (c.parameter.empty()) {
            EXPECT_EQ(step.calls[0].name, "set_track_volume");
            ASSERT_EQ(args["tracks"].size(), 1u) << args.dump();
            EXPECT_EQ(args["tracks"][0]["track_name"], c.track);
            EXPECT_EQ(args["tracks"][0]["value"], c.value);
        } else {
            EXPECT_EQ(step.calls[0].name, "set_plugin_parameter");
            EXPECT_EQ(args["track_name"], c.track);
            EXPECT_EQ(args["plugin_name"], "Channel EQ");
            EXPECT_EQ(args["parameter_name"], c.parameter);
            EXPECT_EQ(args["value"], c.value);
        }
    }
}

// Whatever is typed, however long, the agent answers: a request of 40,000 digits, or as long as the
// composer takes, of figures, words and brackets.
TEST(DemoAgentReading, AnyTextGetsAnAnswer) {
    std::string mixed;
    while (mixed.size() < 12000) mixed += "turn (the_keys) up 1,5e3 dB at 2k; pan l30 ";
    for (const std::string& message :
         {"turn the keys up " + std::string(40000, '7'), std::string(40000, '('), mixed,
          "set the compressor threshold on the keys to " + std::string(20000, '1') + " dB",
          "move the compressor on the keys to slot " + std::string(30, '9')}) {
        const auto step = stepInFiveTracks(message);
        EXPECT_TRUE(!step.calls.empty() || !step.prose.empty());
    }
}

TEST(DemoAgentReading, ADecimalIsReadWholeWithAPointOrAComma) {
    expectReadings();
}

TEST(DemoAgentReading, ADecimalIsReadWholeUnderAGermanLocale) {
    testing::DecimalCommaLocale german;
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";
    expectReadings();
}

// A long run holds only its newest turns: an old turn's id is answered as unknown, the newest goes on.
TEST(DemoAgentReading, ALongRunHoldsOnlyItsNewestTurns) {
    sim::DemoAgent agent;
    const auto firstRound = [&agent] {
        sim::RecordedRequest request;
        request.body =
            R"({"input":[{"role":"user","content":[{"type":"input_text","text":"list the tracks"}]}]})";
        const Json reply = Json::parse(agent.reply(request).body);
        return std::pair{reply["id"].get<std::string>(), reply["output"][0]["call_id"].get<std::string>()};
    };
    const auto nextRound = [&agent](const std::pair<std::string, std::string>& held) {
        sim::RecordedRequest request;
        request.body = Json{{"previous_response_id", held.first},
                            {"input", Json::array({{{"type", "function_call_output"},
                                                    {"call_id", held.second},
                                                    {"output", R"({"tracks":[]})"}}})}}
                           .dump();
        return Json::parse(agent.reply(request).body)["output"][0].value("type", "");
    };
    const auto oldest = firstRound();
    std::pair<std::string, std::string> newest;
    for (std::size_t i = 0; i < 3 * sim::DemoAgent::kTurnsKept; ++i) newest = firstRound();
    EXPECT_LE(agent.turnsHeld(), sim::DemoAgent::kTurnsKept);
    EXPECT_EQ(nextRound(newest), "function_call");  // the turn goes on to its reply
    EXPECT_EQ(nextRound(oldest), "message");        // forgotten: the plain help text
}

}  // namespace
}  // namespace velmora
