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

// The agent's step on `message` once the project's tracks are listed.
sim::DemoAgent::Step stepAfterTheTrackList(const std::string& message) {
    sim::DemoAgent::Turn turn;
    turn.ask.message = message;
    turn.outputs.emplace_back("list_tracks",
                              Json{{"tracks", Json::array({{{"name", "Bass"}}, {{"name", "Keys"}}})}});
    return sim::DemoAgent::next(turn);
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

TEST(DemoAgentReading, ADecimalIsReadWholeWithAPointOrAComma) {
    expectReadings();
}

TEST(DemoAgentReading, ADecimalIsReadWholeUnderAGermanLocale) {
    testing::DecimalCommaLocale german;
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";
    expectReadings();
}

}  // namespace
}  // namespace velmora
