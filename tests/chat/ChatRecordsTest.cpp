/*
 * Checks the chat's data records: how they derive ids and states, what they write to JSON and what
 * they refuse to read back. The tests build records by hand, encode them, and decode the result or
 * hand-written JSON, so a changed key, default or required field shows up here. Optional fields
 * that hold nothing are left out of the JSON, and decoding gives an empty optional when a required
 * field is missing. Tool calls need a fixed order: they are started first, then finished with
 * their execution record, the tool's answer and the saved images.
 */
#include <gtest/gtest.h>

#include "chat/AgentEvent.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ChatResponse.hpp"
#include "chat/ListTracksResult.hpp"
#include "chat/ListenResult.hpp"
#include "chat/PluginParametersResult.hpp"
#include "chat/TrackDetailsResult.hpp"
#include "chat/TranscriptItem.hpp"
#include "chat/TransportResult.hpp"
#include "plugins/PluginReadResult.hpp"

namespace velmora {
namespace {

using json::Json;

TEST(ChatRecords, TranscriptRowIdentity) {
    ConversationEntry a;
    a.timestamp = "2026-01-01T00:00:00.000Z";
    a.role = ConversationRole::toolCall;
    a.content = "one";
    auto b = a;
    b.content = "two";
    // The id joins timestamp and role with an underscore and leaves the content out, so an entry
    // whose text changes keeps its row. Two entries with the same timestamp and role share one id.
    EXPECT_EQ(TranscriptItem{a}.id(), "2026-01-01T00:00:00.000Z_toolCall");
    EXPECT_EQ(TranscriptItem{a}.id(), TranscriptItem{b}.id());
    // Groups and thinking rows carry an id of their own, which is passed through unchanged.
    EXPECT_EQ((TranscriptItem{ToolCallGroup{"g-1", 0, {}}}.id()), "g-1");
    EXPECT_EQ(TranscriptItem{TranscriptItem::Thinking{"u-1"}}.id(), "u-1");
}

TEST(ChatRecords, FinishedCallsArePairedWithTheirOwnRecordsByCallId) {
    // Three calls of one round; the first left no record, the third left two.
    std::vector<ToolCallInfo> calls;
    for (const char* id : {"c1", "c2", "c3"})
        calls.push_back(ToolCallInfo::started({id, "set_track_mute", "{}"}, 1));
    // The display name is built from the tool name: the underscores of set_track_mute become
    // spaces and its words get capitals.
    EXPECT_EQ(calls[0].displayName, "Set Track Mute");
    EXPECT_EQ(calls[0].status, ToolCallStatus::running);
    // The records share one tool name, so neither name nor position can pair them. By position, c1
    // would take the summary "earlier turn" and c3 the failed "first try".
    std::vector<ToolExecution> used = {{"set_track_mute", "earlier turn", true, "c0"},
                                       {"set_track_mute", "Muted Kick", true, "c2"},
                                       {"set_track_mute", "first try", false, "c3"},
                                       {"set_track_mute", "Muted Bass", true, "c3"}};
    std::vector<AgentToolOutputPayload> answers = {{"c1", R"({"status":"error"})", std::nullopt},
                                                   {"c2", "{}", std::nullopt},
                                                   {"c3", "{}", std::nullopt}};
    for (std::size_t i = 0; i < calls.size(); ++i)
        calls[i].finish(ToolExecution::lastRecordFor(used, calls[i].id), &answers[i], std::nullopt);

    // c1 has no record, so its failure comes from the status in the answer's JSON, and it is left
    // without a summary.
    EXPECT_EQ(calls[0].status, ToolCallStatus::failed);
    EXPECT_FALSE(calls[0].summary);
    EXPECT_FALSE(calls[0].succeeded);
    EXPECT_EQ(calls[0].resultJSON, R"({"status":"error"})");
    EXPECT_EQ(calls[1].summary, "Muted Kick") << "not shifted by the neighbours' records";
    EXPECT_EQ(calls[1].status, ToolCallStatus::completed);
    // Of the two c3 records the later one counts: "first try" failed, but "Muted Bass" stands.
    EXPECT_EQ(calls[2].summary, "Muted Bass");
    EXPECT_FALSE(calls[2].artifacts);
    // The call id never reaches the record's JSON.
    EXPECT_EQ(used[1].encode(),
              (Json{{"succeeded", true}, {"summary", "Muted Kick"}, {"tool", "set_track_mute"}}));
}

TEST(ChatRecords, ImagesThatCouldNotBeSavedLeaveAnEmptyArtifactList) {
    // No images: no list. Images that all failed to save: a list, empty, so the card shows that the call
    // had pictures and none were kept.
    const AgentToolOutputPayload answer{"c1", "{}", std::nullopt};
    for (const bool hadImages : {false, true}) {
        auto call = ToolCallInfo::started({"c1", "analyze_audio", "{}"}, 0);
        call.finish(
            nullptr, &answer,
            hadImages ? std::optional<std::vector<ArtifactRef>>(std::vector<ArtifactRef>{}) : std::nullopt);
        // This has to be an ASSERT, because the check below dereferences the optional and may run
        // only if it holds a list.
        ASSERT_EQ(call.artifacts.has_value(), hadImages);
        if (hadImages) {
            EXPECT_TRUE(call.artifacts->empty());
        }
    }
}

TEST(ChatRecords, ChatResponseDecodesWithoutSummaryButNotWithoutCount) {
    ChatResponse r;
    r.assistantMessage = "Done";
    r.toolsUsed = {{"list_tracks", "Listed 4 tracks", true, "c1"}};
    r.threadID = "T";
    r.threadTitle = "Chat 1";
    r.availableThreads = {{"T", "Chat 1", "2026-01-01T00:00:00.000Z", 2, std::nullopt, "Done"}};
    r.requestCount = 2;
    auto j = r.encode();
    // activitySummary was left unset, so its key is absent rather than null. modelTier was not set
    // either, yet it is written with its default.
    EXPECT_FALSE(j.contains("activitySummary"));
    EXPECT_EQ(j["modelTier"], "standard");
    auto back = ChatResponse::decode(j);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->activitySummary);
    EXPECT_EQ(back->availableThreads.at(0).lastMessagePreview, "Done");
    // Without requestCount the decoding fails as a whole, and the error names the key and the
    // reason. The error pointer may be omitted, as in the call above.
    j.erase("requestCount");
    std::string error;
    EXPECT_FALSE(ChatResponse::decode(j, &error));
    EXPECT_EQ(error, "requestCount: missing");
}

TEST(ChatRecords, ToolResultsWriteOnlyWhatTheyHoldAndReadStrictly) {
    AudioAnalysisToolResult::TrackAnalysisInfo bare;
    bare.trackName = "Kick";
    // isMaster is required when reading, so it is written even when false, while the unset
    // measurements leave no key.
    EXPECT_EQ(bare.encode(), (Json{{"isMaster", false}, {"trackName", "Kick"}}));
    EXPECT_EQ(bare.spectralBands(), (std::array<double, 5>{0, 0, 0, 0, 0}));
    // The five bands have a fixed order, with bass at index 1 and air at index 4; a band without a
    // measurement counts as 0.
    bare.bassBandRatio = 0.4;
    bare.airBandRatio = 0.1;
    EXPECT_EQ(bare.spectralBands(), (std::array<double, 5>{0, 0.4, 0, 0, 0.1}));

    TrackDetailsResult details;
    details.trackName = "Vox";
    auto dj = details.encode();
    EXPECT_FALSE(dj.contains("sends") || dj.contains("sendTargets") || dj.contains("sendLevels"));
    // An empty plug-in list is still written, unlike the unset send fields.
    EXPECT_EQ(dj["plugins"], Json::array());
    details.sendTargets = std::map<std::string, std::string>{{"Bus 1", "Verb"}};
    details.plugins = {{0, "Channel EQ", true}};
    details.volumeDb = -6.5;
    auto detailsBack = TrackDetailsResult::decode(details.encode());
    ASSERT_TRUE(detailsBack);
    EXPECT_EQ(detailsBack->sendTargets->at("Bus 1"), "Verb");
    EXPECT_TRUE(detailsBack->plugins.at(0).isBypassed);

    // Listen output decodes with the first matching form; unknown keys are ignored.
    ListenResult listen;
    listen.durationSeconds = 8;
    listen.summary = "Heard 1 track";
    listen.tracks = {bare};
    // The track's bass ratio of 0.4 has to survive the change of record type, so both types must
    // spell their shared keys alike. The test sets no status; "ok" is the default.
    auto asAnalysis = AudioAnalysisToolResult::decode(listen.encode());
    ASSERT_TRUE(asAnalysis);
    EXPECT_EQ(asAnalysis->status, "ok");
    EXPECT_EQ(asAnalysis->tracks.at(0).bassBandRatio, 0.4);

    TransportResult transport;
    transport.playheadBar = 17;
    auto tj = transport.encode();
    EXPECT_FALSE(tj.contains("tempo"));
    EXPECT_EQ(TransportResult::decode(tj)->playheadBar, 17);

    // The decodes flag is worked out while the list is built, so the loop just checks stored
    // results. The JSON texts must stay valid, because the parse result is dereferenced unchecked:
    // the shape should fail, not the syntax.
    struct Bad {
        const char* what;
        bool decodes;
    };
    for (
        auto b :
        {Bad{"track info without isMaster",
             AudioAnalysisToolResult::decode(*json::parse(R"({"status":"ok","tracks":[{"trackName":"K"}]})"))
                 .has_value()},
         Bad{"parameter without role",
             PluginParametersResult::decode(*json::parse(
                                                R"({"status":"ok","trackName":"K","pluginName":"EQ",
                                                         "parameters":[{"label":"Gain","value":null}]})"))
                 .has_value()},
         Bad{"track number that is not whole",
             ListTracksResult::decode(
                 *json::parse(
                     R"({"status":"ok","tracks":[{"number":1.5,"name":"K","isMuted":false,"isFolder":false}]})"))
                 .has_value()},
         Bad{"the tool's own parameter shape",
             PluginParametersResult::decode(
                 *json::parse(R"({"pluginName":"EQ","trackName":"K","parameters":[]})"))
                 .has_value()}}) {
        EXPECT_FALSE(b.decodes) << b.what;
    }
}

// The result card reads what the parameter tool writes: one plug-in read, hidden parameters left out.
TEST(PluginParametersResult, ReadsTheToolsOwnPluginReadForTheCard) {
    PluginReadResult read;
    read.pluginName = "Compressor";
    read.trackName = "Bass";
    read.mapApplied = true;
    ParameterEntry ratio;
    ratio.def.id = "ratio";
    ratio.def.label = "Ratio";
    ratio.currentDisplay = "4.0:1";
    ratio.source = ParameterSource::map;
    // The hidden entry sits between two visible ones, so dropping it must not disturb their order:
    // three entries go in, Ratio and Knee come out.
    ParameterEntry hidden;
    hidden.def.id = "internal";
    hidden.def.label = "Internal";
    hidden.def.hidden = true;
    ParameterEntry knee;
    knee.def.id = "knee";
    knee.def.label = "Knee";
    read.parameters = {ratio, hidden, knee};

    // The tool's output goes through fromToolOutput because decode turns down parameter lists
    // without a status or a role, as the cases above show.
    auto card = PluginParametersResult::fromToolOutput(PluginReadCoding::encode(read));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, "ok");
    EXPECT_EQ(card->pluginName, "Compressor");
    EXPECT_EQ(card->trackName, "Bass");
    ASSERT_EQ(card->parameters.size(), 2u);
    EXPECT_EQ(card->parameters[0].label, "Ratio");
    EXPECT_EQ(card->parameters[0].value, "4.0:1");
    // No role was set on the entry; "continuous" is what the card gets for a parameter defined
    // with just an id and a label.
    EXPECT_EQ(card->parameters[0].role, "continuous");
    EXPECT_EQ(card->parameters[1].label, "Knee");
    // Knee has no display text, so its row stays but holds no value.
    EXPECT_FALSE(card->parameters[1].value);

    // The record's own form still reads; an error or the whole-chain answer draws no card.
    PluginParametersResult own{"ok", "Bass", "EQ", {{"Gain", "1 dB", "gain"}}};
    EXPECT_EQ(PluginParametersResult::fromToolOutput(own.encode())->parameters.size(), 1u);
    EXPECT_FALSE(
        PluginParametersResult::fromToolOutput(*json::parse(R"({"status":"error","message":"no"})")));
    // A status of "ok" is not enough for a card: this answer has a plugins list in place of
    // pluginName and parameters.
    EXPECT_FALSE(PluginParametersResult::fromToolOutput(
        *json::parse(R"({"status":"ok","trackName":"Bass","plugins":[],"failures":[],"message":"Read 0"})")));
}

}  // namespace
}  // namespace velmora
