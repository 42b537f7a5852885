// How the demo agent reads the numbers in what the user typed: a decimal is taken whole, with a point
// or with the comma German writes, whatever the process's locale, and a chat's title keeps it.
#include <gtest/gtest.h>

#include <string>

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
