// The rules behind the tool-call cards, their result drawings and the change ledger: what a card
// shows and whether it opens, what a tool's result decodes into, and how changes are grouped.
#include <gtest/gtest.h>

#include <QColor>
#include <QLocale>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <utility>
#include <vector>

#include "base/Json.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ListTracksResult.hpp"
#include "chat/ListenResult.hpp"
#include "chat/PluginParametersResult.hpp"
#include "chat/TrackDetailsResult.hpp"
#include "testing/DecimalCommaLocale.hpp"
#include "ui/ChangeLedger.hpp"
#include "ui/ToolCallCardPresenter.hpp"
#include "ui/ToolResultVisual.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora {
namespace {

using Card = ToolCallCardPresenter;
using json::Json;

// The shown text depends on three inputs. read_skill shows nothing even with a summary, a failed
// call swaps its summary for one fixed sentence, and a call without an outcome keeps its summary
// as it is. A failure without a summary stays silent, so the fixed sentence replaces a text but
// never appears on its own.
TEST(ToolCallCard, DisplaySummaryRules) {
    // The first line is cut where " · [" begins, which drops the bracketed figures and the word
    // after them, and the blank line goes too, leaving "Kick\nBass sits well".
    const std::string analysis = "Kick \u00B7 [peak -3 dB] more\n\nBass sits well";
    struct Case {
        const char* tool;
        std::optional<std::string> summary;
        // Empty means that no outcome is recorded, which is treated differently from false: the
        // same "Bass to -6 dB" is shown for the one and replaced for the other.
        std::optional<bool> succeeded;
        std::optional<std::string> shown;
    };
    // The last two analyze_audio rows cover the fallback: text made of line breaks alone comes
    // back unchanged instead of as an empty string, and a line without the marker is not
    // shortened.
    const std::vector<Case> cases = {
        {"list_tracks", std::nullopt, true, std::nullopt},
        {"read_skill", "Read the EQ skill", true, std::nullopt},
        {"set_track_volume", "Bass to -6 dB", false, "That step didn't go through."},
        {"set_track_volume", std::nullopt, false, std::nullopt},
        {"set_track_volume", "Bass to -6 dB", std::nullopt, "Bass to -6 dB"},
        {"analyze_audio", analysis, true, "Kick\nBass sits well"},
        {"analyze_audio", "\n\n", true, "\n\n"},
        {"analyze_audio", "No marker here", true, "No marker here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Card::displaySummary(c.tool, c.summary, c.succeeded), c.shown) << c.tool;
}

// A card opens when its status is "completed" and it has either a non-empty result from a tool
// whose result is drawn or a non-empty summary. The last argument is the summary as displayed,
// after displaySummary has applied its rules, not the stored one.
TEST(ToolCallCard, CollapsesOnlyWithSomethingToOpen) {
    // This object holds no plugins or tracks, yet it is enough for the card to open: the decision
    // rests on the result text being there, not on what it decodes into.
    const std::string result = R"({"status":"ok"})";
    EXPECT_TRUE(Card::canCollapse("get_track_details", "completed", result, std::nullopt));
    EXPECT_FALSE(Card::canCollapse("get_track_details", "completed", std::string(), std::nullopt));
    EXPECT_FALSE(Card::canCollapse("get_track_details", "running", result, std::nullopt));
    // The analysis result is drawn; the listen tool's never is, so it opens only to a summary.
    EXPECT_TRUE(Card::canCollapse("get_audio_analysis", "completed", result, std::nullopt));
    EXPECT_FALSE(Card::canCollapse("listen_to_playback", "completed", result, std::nullopt));
    EXPECT_TRUE(Card::canCollapse("listen_to_playback", "completed", result, std::string("Heard it")));
    // The stored summary "text" is turned into nothing by displaySummary, and read_skill's result
    // is not drawn, so neither route leaves something to open.
    EXPECT_FALSE(Card::canCollapse("read_skill", "completed", result,
                                   Card::displaySummary("read_skill", "text", true)));
    EXPECT_FALSE(Card::canCollapse("set_track_pan", "completed", std::nullopt, std::string()));
    // Tool names are matched with their case, here and in ToolResultVisual::describe.
    EXPECT_FALSE(Card::isVisualResultTool("Get_Track_Details"));
}

// The seconds are appended to the note from 5 on. Without a note the line is absent until then and
// afterwards consists of the seconds alone, such as "6s".
TEST(ToolCallCard, RunningLineShowsSecondsFromFive) {
    const std::optional<std::string> note = "Listening.";
    EXPECT_EQ(Card::runningLine(0, note), note);
    EXPECT_EQ(Card::runningLine(4, note), note);
    EXPECT_EQ(Card::runningLine(5, note), "Listening. 5s");
    EXPECT_EQ(Card::runningLine(4, std::nullopt), std::nullopt);
    EXPECT_EQ(Card::runningLine(6, std::nullopt), "6s");

    // The instance overload takes the entry as a map and finds the note from its tool name and the
    // language. Where the static one gives no value, this one gives an empty string, as for
    // list_tracks at 2 seconds.
    Card card;
    QVariantMap listen{{"toolName", "listen_to_playback"}};
    EXPECT_EQ(card.runningLine(listen, 12, "en"), "Playing your song in Logic and listening. 12s");
    EXPECT_EQ(card.runningLine(QVariantMap{{"toolName", "list_tracks"}}, 2, "en"), "");
}

// Builds one track through the production type's own encode, so the keys in these tests cannot
// drift from the ones the decoder reads. A missing loudness or tilt stays unset instead of
// becoming 0, a difference the tests rely on.
json::Json analysisTrack(const std::string& name, std::optional<double> lufs, std::vector<double> bands = {},
                         std::optional<double> tilt = std::nullopt) {
    AudioAnalysisToolResult::TrackAnalysisInfo t;
    t.trackName = name;
    t.shortTermLufs = lufs;
    t.spectralTiltDb = tilt;
    // The ratios are set together or not at all: any count other than five, including the default
    // empty list, leaves a track without band data. The order runs from sub to air.
    if (bands.size() == 5) {
        t.subBandRatio = bands[0];
        t.bassBandRatio = bands[1];
        t.lowMidBandRatio = bands[2];
        t.highMidBandRatio = bands[3];
        t.airBandRatio = bands[4];
    }
    return t.encode();
}

std::string dump(const json::Json& j) {
    return json::dumpCompact(j);
}

// The four tracks separate two filters. Pad at -95 and Keys without a loudness are dropped first,
// so Pad gets no spectrum row despite its five bands. Kick and Bass both get a meter, but Bass has
// only zero bands and so gets no row.
TEST(ToolResultVisual, AudioAnalysisKeepsAudibleTracksAndLimitsMeters) {
    json::Json result{
        {"status", "ok"},
        {"tracks",
         {analysisTrack("Kick", -70, {0.5, 0.3, 0.1, 0.05, 0.01}, -3),
          analysisTrack("Bass", 2, {0, 0, 0, 0, 0}), analysisTrack("Pad", -95, {0.2, 0.2, 0.2, 0.2, 0.2}),
          analysisTrack("Keys", std::nullopt)}}};
    const auto d = ToolResultVisual::describe("get_audio_analysis", dump(result));
    // The listen tool's result is read the same way (though its card never opens to it).
    EXPECT_EQ(ToolResultVisual::describe("listen_to_playback", dump(result)), d);
    ASSERT_EQ(d.value("kind").toString(), "audioAnalysis");
    const auto meters = d.value("meterTracks").toList();
    ASSERT_EQ(meters.size(), 2);
    // Levels are limited to the range -60 to 0: Kick's -70 is raised to -60, and Bass's 2 is
    // lowered to 0. A track below the meter's floor can therefore still count as audible.
    EXPECT_EQ(meters[0].toMap().value("levelDb").toDouble(), -60);
    EXPECT_EQ(meters[1].toMap().value("levelDb").toDouble(), 0);
    const auto rows = d.value("spectrumRows").toList();
    ASSERT_EQ(rows.size(), 1);  // Bass has no band energy
    EXPECT_EQ(rows[0].toMap().value("tiltText").toString(), "-3.0 dB tilt");

    // The listen layout draws the same; nothing audible draws nothing, not even a header.
    ListenResult listen;
    // A ListenResult encodes to a layout of its own, and it is passed here under the other tool's
    // name, so the layout must be recognised from the content and not from the tool.
    listen.durationSeconds = 8;
    listen.summary = "Heard";
    listen.tracks = {*AudioAnalysisToolResult::TrackAnalysisInfo::decode(analysisTrack("Kick", -20))};
    EXPECT_EQ(ToolResultVisual::describe("get_audio_analysis", dump(listen.encode())).value("kind"),
              "audioAnalysis");
    json::Json silent{{"status", "ok"}, {"tracks", {analysisTrack("Pad", -95)}}};
    EXPECT_TRUE(ToolResultVisual::describe("get_audio_analysis", dump(silent)).isEmpty());
}

// The sign picks the hue and the size of the tilt drives the opacity: 0.3 when level, 0.55 at -3
// and 0.8 at 9. A tilt of exactly 0 still carries a plus sign in its label.
TEST(ToolResultVisual, TiltAndBarColours) {
    EXPECT_EQ(ToolResultVisual::tiltText(0), "+0.0 dB tilt");
    EXPECT_EQ(ToolResultVisual::tiltText(2.5), "+2.5 dB tilt");
    EXPECT_NEAR(QColor(ToolResultVisual::tiltColor(-3)).alphaF(), 0.55, 0.01);
    EXPECT_LT(QColor(ToolResultVisual::tiltColor(-3)).blueF(), 0.5);  // warm
    EXPECT_NEAR(QColor(ToolResultVisual::tiltColor(0)).alphaF(), 0.3, 0.01);
    EXPECT_GT(QColor(ToolResultVisual::tiltColor(9)).blueF(), 0.9);  // cool
    EXPECT_NEAR(QColor(ToolResultVisual::tiltColor(9)).alphaF(), 0.8, 0.01);
    // An index past the fifth colour gives the fifth one, so a caller with too large an index
    // still gets a colour.
    EXPECT_EQ(ToolResultVisual::barColor(7), ToolResultVisual::barColor(4));
}

// The application takes the C library's locale from the environment; the tilt label takes a point
// in every language, with the rounding of "%+.1f".
TEST(ToolResultVisual, TheTiltLabelTakesAPointUnderADecimalCommaLocale) {
    velmora::testing::DecimalCommaLocale german;
    // Both conditions are asserted because the labels would also come out with a point under an
    // ordinary locale, and the test would then pass without having tested anything.
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";
    // -3.25 is exact in binary, so it is a true tie and rounds to the even digit, -3.2. -0.04
    // rounds to zero but keeps its minus sign, and 12.96 carries over into 13.0.
    const std::pair<double, const char*> cases[] = {
        {2.5, "+2.5 dB tilt"}, {-3.25, "-3.2 dB tilt"}, {-0.04, "-0.0 dB tilt"}, {12.96, "+13.0 dB tilt"}};
    for (const auto& [tilt, label] : cases) EXPECT_EQ(ToolResultVisual::tiltText(tilt), label) << tilt;
    // The second half takes the whole path, with the tilt written to JSON text and read back while
    // the comma locale is active, so a number cut off at its point would show up here as well.
    json::Json result{{"status", "ok"},
                      {"tracks", {analysisTrack("Kick", -20, {0.5, 0.3, 0.1, 0.05, 0.01}, 2.5)}}};
    const auto rows =
        ToolResultVisual::describe("get_audio_analysis", dump(result)).value("spectrumRows").toList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value("tiltText").toString(), "+2.5 dB tilt");
}

// Each diagram type has its own minimum of tracks: freq_curve needs one and freq_compare two,
// while stereo_field and levels_compare draw even with an empty list. A type that is not known
// draws nothing.
TEST(ToolResultVisual, ShowVisualDiagramsAndTheirHeights) {
    auto visual = [](const char* type, json::Json tracks) {
        return ToolResultVisual::describe("show_visual",
                                          dump(json::Json{{"diagramType", type}, {"tracks", tracks}}));
    };
    const json::Json none = json::Json::array();
    const json::Json one = {{{"trackName", "Kick"}, {"bassBandRatio", 0.4}}};
    // The middle object has a number where the name should be. It is skipped without spoiling the
    // tracks around it, so this list counts as two.
    const json::Json two = {{{"trackName", "Kick"}, {"bassBandRatio", 0.4}},
                            {{"trackName", 3}},
                            {{"trackName", "Bass"}, {"subBandRatio", 0.5}}};
    EXPECT_EQ(visual("stereo_field", none).value("height").toDouble(), 52);
    EXPECT_EQ(visual("levels_compare", none).value("height").toDouble(), 30);
    EXPECT_TRUE(visual("freq_curve", none).isEmpty());
    EXPECT_TRUE(visual("freq_compare", one).isEmpty());
    EXPECT_EQ(visual("freq_curve", one).value("height").toDouble(), 140);
    const auto compare = visual("freq_compare", two);  // the nameless object is skipped
    EXPECT_EQ(compare.value("kind"), "overlapCurve");
    EXPECT_EQ(compare.value("tracks").toList().size(), 2);
    // The height is 28 for each usable track plus a fixed 30, here 86; a row reserved for the
    // skipped object would make it 114. With no tracks the fixed 30 remains, as checked above.
    EXPECT_EQ(visual("levels_compare", two).value("height").toDouble(), 2 * 28 + 30);
    EXPECT_TRUE(visual("pie_chart", two).isEmpty());
    // An absent track list is not the same as an empty one: stereo_field has a height of 52 with
    // an empty list but draws nothing when the key is missing.
    EXPECT_TRUE(ToolResultVisual::describe(std::string("show_visual"),
                                           std::string(R"({"diagramType":"stereo_field"})"))
                    .isEmpty());
    EXPECT_TRUE(ToolResultVisual::describe(std::string("show_visual"), std::string("not json")).isEmpty());
}

TEST(ToolResultVisual, ChainParametersAndTrackList) {
    TrackDetailsResult details;
    details.trackName = "Lead Vox";
    details.plugins = {{0, "Channel EQ", false}, {1, "Compressor", true}, {2, "DeEsser 2", false}};
    const auto chain = ToolResultVisual::describe("get_track_details", dump(details.encode()));
    ASSERT_EQ(chain.value("kind"), "pluginChain");
    const auto chainSlots = chain.value("slots").toList();
    ASSERT_EQ(chainSlots.size(), 3);
    EXPECT_TRUE(chainSlots[1].toMap().value("showChevron").toBool());
    EXPECT_FALSE(chainSlots[2].toMap().value("showChevron").toBool());
    EXPECT_TRUE(ToolResultVisual::describe("Get_Track_Details", dump(details.encode())).isEmpty());
    // The plugins are still in place here, so it is the status alone that suppresses the drawing.
    details.status = "error";
    EXPECT_TRUE(ToolResultVisual::describe("get_track_details", dump(details.encode())).isEmpty());
    // The status has to be "ok" again before the plugins are cleared; otherwise the next check
    // would pass because of the error and say nothing about an empty chain.
    details.status = "ok";
    details.plugins.clear();
    EXPECT_TRUE(ToolResultVisual::describe("get_track_details", dump(details.encode())).isEmpty());

    PluginParametersResult params;
    params.status = "ok";
    params.trackName = "Lead Vox";
    params.pluginName = "Channel EQ";
    // Twelve parameters go in: nine gains, then "Slider 3", "Sliders" and a "Q" with an empty
    // value. Ten come out, in rows of four, so the last row holds "Gain 8" and "Sliders". "Slider
    // 3" is left out for its numbered placeholder name, while "Sliders" shows that the word at the
    // start is not enough to drop a parameter.
    for (int i = 0; i < 9; ++i) params.parameters.push_back({"Gain " + std::to_string(i), "1.5 dB", "gain"});
    params.parameters.push_back({"Slider 3", "0.5", "other"});
    params.parameters.push_back({"Sliders", "0.7", "other"});
    params.parameters.push_back({"Q", std::string(), "q"});
    const auto tiles = ToolResultVisual::describe("get_plugin_parameters", dump(params.encode()));
    EXPECT_EQ(tiles.value("header").toString(), "Channel EQ on Lead Vox");
    const auto rows = tiles.value("rows").toList();
    ASSERT_EQ(rows.size(), 3);  // 10 kept: 4, 4, 2
    EXPECT_EQ(rows[2].toList().size(), 2);
    EXPECT_EQ(rows[2].toList()[1].toMap().value("name").toString(), "Sliders");

    ListTracksResult list;
    list.tracks = {{7, "Kick", false, false}, {123, "Drums", true, true}};
    const auto tracks =
        ToolResultVisual::describe("list_tracks", dump(list.encode())).value("tracks").toList();
    ASSERT_EQ(tracks.size(), 2);
    // Track numbers are padded to two digits, so 7 becomes "07", and longer ones such as 123 are
    // not shortened.
    EXPECT_EQ(tracks[0].toMap().value("numberText").toString(), "07");
    EXPECT_EQ(tracks[1].toMap().value("numberText").toString(), "123");
    list.tracks.clear();
    EXPECT_TRUE(ToolResultVisual::describe("list_tracks", dump(list.encode())).isEmpty());
}

ConversationEntry user(std::string text) {
    ConversationEntry e;
    e.role = ConversationRole::user;
    e.content = std::move(text);
    e.timestamp = "2026-03-01T15:41:09.250Z";
    return e;
}

// The defaults describe a successful call with a summary and no call ID, so a test states just the
// field that should keep a change out of the ledger or alter its identity. userIndex is the
// position in the entry list of the message that led to the call; it is left empty when no message
// is known.
ConversationEntry call(const char* tool, std::optional<std::int64_t> userIndex,
                       std::optional<bool> succeeded = true,
                       std::optional<std::string> summary = std::string("changed"),
                       std::optional<std::string> id = std::nullopt) {
    ConversationEntry e;
    e.role = ConversationRole::toolCall;
    e.toolName = tool;
    e.userEntryIndex = userIndex;
    e.succeeded = succeeded;
    e.summary = std::move(summary);
    e.toolCallID = std::move(id);
    e.timestamp = "2026-03-01T15:41:10.000Z";
    return e;
}

// A change is listed when its tool alters the project, its outcome is success and its summary is
// not empty. Groups come in the order of their first change and not by ID, which is why -1 stands
// between 9 and 99.
TEST(ChangeLedger, GroupsSuccessfulChangesUnderTheirMessage) {
    // Twelve entries fill the indexes 0 to 11, so 5 and 9 are real messages and the first call
    // pushed below has index 12. That makes add_plugin, the sixth call, entry 17.
    std::vector<ConversationEntry> entries(12, user("filler"));
    entries[5] = user("Tame the bass");
    entries[9] = user("Brighten the vocal");
    entries.push_back(call("set_track_volume", 5, true, "Bass to -6 dB", "c1"));
    entries.push_back(call("list_tracks", 5));                           // a read
    entries.push_back(call("set_track_pan", 5, false));                  // failed
    entries.push_back(call("set_track_pan", 5, std::nullopt));           // no outcome
    entries.push_back(call("set_track_mute", 5, true, std::string()));   // no summary
    entries.push_back(call("add_plugin", 9, true, "Added Channel EQ"));  // no call ID
    // This call comes after the one for message 9 but still joins the first group: changes are
    // collected by message, not by runs of neighbouring entries.
    entries.push_back(call("set_plugin_bypass", 5, true, "Bypassed Compressor"));
    entries.push_back(call("rename_track", std::nullopt));
    entries.push_back(call("remove_plugin", std::nullopt));
    // Index 99 lies beyond the 22 entries. The change is kept in a group of its own with that ID,
    // but without a message text.
    entries.push_back(call("reorder_plugin", 99));

    const auto groups = ChangeLedger::groups(entries);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].id, 5);
    EXPECT_EQ(groups[0].userMessage, "Tame the bass");
    ASSERT_EQ(groups[0].changes.size(), 2u);
    EXPECT_EQ(groups[0].changes[0].id, "c1");
    EXPECT_EQ(groups[1].id, 9);
    EXPECT_EQ(groups[1].changes[0].id, "17");  // identified by its entry index
    // Calls without a message index share one group with the ID -1, a value that no entry index
    // can take.
    EXPECT_EQ(groups[2].id, -1);
    EXPECT_EQ(groups[2].changes.size(), 2u);
    EXPECT_FALSE(groups[2].userMessage.has_value());
    EXPECT_EQ(groups[3].id, 99);
    EXPECT_FALSE(groups[3].userMessage.has_value());
    EXPECT_EQ(ChangeLedger::totalCount(groups), 6u);
}

// A bypass or routing call that failed on some targets has still changed the others: the sheet lists
// it. One whose other targets were already as asked changed nothing and is not listed. A parameter
// batch says "partial" even when no write landed, so its failed record is not listed.
TEST(ChangeLedger, ACallThatChangedSomeOfItsTargetsIsListed) {
    // Builds a call as it is stored, with its result as JSON text, all of them pointing at the
    // message at index 0. The status is always written into the result, but a message already
    // given is kept, because for the bypass calls it is the message that tells a real change from
    // a no-op.
    auto stored = [](const char* tool, std::optional<bool> succeeded, const char* status, const char* summary,
                     Json result = Json::object()) {
        auto e = call(tool, 0, succeeded, std::string(summary));
        result["status"] = status;
        if (!result.contains("message")) result["message"] = summary;
        e.resultJSON = result.dump();
        return e;
    };
    TranscriptModel transcript;
    // The two partial bypass calls have the same summary and differ in the message: one reports
    // "enabled → bypassed", the other "already enabled, no-op". The two routing calls differ in
    // their "changed" list, which names Vox in one and is empty in the other. The last three
    // records must stay out: a parameter batch, a bypass with status "error" and a partial volume
    // call.
    transcript.applyEntries(
        {user("Tame the bass"),
         stored("set_plugin_bypass", false, "partial", "Bass: 1/2 bypass changes applied.",
                {{"message",
                  "Bass: Channel EQ: enabled \u2192 bypassed \u00B7 FAILED: Plugin 'Nope' not found "
                  "on Bass."}}),
         stored("set_track_output", false, "partial", "Routed Vox to Bus 4.", {{"changed", {"Vox"}}}),
         stored("set_plugin_bypass", false, "partial", "Bass: 1/2 bypass changes applied.",
                {{"message",
                  "Bass: Compressor: already enabled, no-op. \u00B7 FAILED: Plugin 'Nope' not found "
                  "on Bass."}}),
         stored("set_track_output", false, "partial", "Bass already output to Stereo Out.",
                {{"changed", Json::array()}}),
         stored("set_plugin_parameters", false, "partial", "Nothing written (1 failed)"),
         stored("set_plugin_bypass", false, "error", "Bass: FAILED: no bypass button"),
         stored("set_track_volume", false, "partial", "No changes applied.")});
    ChangeLedger ledger;
    const auto groups = ledger.groupsFor(&transcript);
    ASSERT_EQ(groups.size(), 1);
    const auto changes = groups[0].toMap()["changes"].toList();
    ASSERT_EQ(changes.size(), 2);
    // Both bypass calls would show this text, so it does not tell them apart by itself. The count
    // of two and the routing change coming second show that the first was listed and the no-op was
    // not.
    EXPECT_EQ(changes[0].toMap()["summary"].toString(), "Bass: 1/2 bypass changes applied.");
    EXPECT_EQ(changes[1].toMap()["summary"].toString(), "Routed Vox to Bus 4.");
    EXPECT_EQ(ledger.countLineFor(&transcript), "2 changes Velmora made to your project");
}

TEST(ChangeLedger, CountLineAndTimeLabel) {
    EXPECT_EQ(ChangeLedger::countLine(0), "");
    EXPECT_EQ(ChangeLedger::countLine(1), "1 change Velmora made to your project");
    EXPECT_EQ(ChangeLedger::countLine(3), "3 changes Velmora made to your project");
    // A read produces no group at all, not a group without changes, so a message that led to
    // nothing but reads does not appear.
    EXPECT_TRUE(ChangeLedger::groups({user("hi"), call("list_tracks", 0)}).empty());

    // The accepted form has fractional seconds and a capital Z. Leaving out the fraction, writing
    // a small z or giving an offset yields an empty label, as does text that is no time.
    EXPECT_EQ(ChangeLedger::timeLabel("2026-03-01T15:41:09Z"), "");
    EXPECT_EQ(ChangeLedger::timeLabel("2026-03-01T15:41:09.250z"), "");
    EXPECT_EQ(ChangeLedger::timeLabel("2026-03-01T15:41:09.250+01:00"), "");
    EXPECT_EQ(ChangeLedger::timeLabel("yesterday"), "");
    // The locale is passed in so that the system's language does not shape the label. The check
    // looks for the minutes and leaves open the hour and whether it is written in 12-hour or
    // 24-hour form.
    const QString label = ChangeLedger::timeLabel("2026-03-01T15:41:09.250Z", QLocale(QLocale::English));
    EXPECT_FALSE(label.isEmpty());
    EXPECT_TRUE(label.contains(":41")) << label.toStdString();
}

}  // namespace
}  // namespace velmora
