/*
 * Pins down two ways of reading a treatment plan and how the entries that carry one are encoded.
 * Plans in a reply's arguments go through fromRespondArguments, which fills defaults and drops
 * unusable moves, while stored records go through decode, which rejects a record with a missing
 * field and names it. The encoding tests check that absent fields are left out and that a failed
 * allocation ends in an exception rather than a partial result. The last test checks that
 * formatted timestamps sort as text in time order.
 */
#include "conversation/TreatmentPlan.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "base/Time.hpp"
#include "conversation/ConversationEntry.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

// A plan needs at least one usable move, so the last case gives none: one move has no change and
// the other only blanks. The case before it fails differently, because an element that is no
// object (the 7) spoils the whole plan even though the move beside it is good.
TEST(TreatmentPlan, ArgumentsThatAreNotAPlanGiveNone) {
    for (const char* args :
         {"not json", "[1]", R"({"x":1})", R"({"plan":null})", R"({"plan":"text"})", R"({"plan":{}})",
          R"({"plan":{"moves":[]}})", R"({"plan":{"moves":[{"plugin":"EQ","change":"cut"},7]}})",
          R"({"plan":{"moves":[{"plugin":"EQ"},{"plugin":"Comp","change":"  "}]}})"}) {
        EXPECT_FALSE(TreatmentPlan::fromRespondArguments(args)) << args;
    }
}

TEST(TreatmentPlan, MovesAreReadLenientlyWithTheirDefaults) {
    // Four moves go in and three come out, since the blank plugin drops the first; the indexes
    // below are therefore one less than the positions in this text.
    auto plan = TreatmentPlan::fromRespondArguments(R"({"plan":{"moves":[
        {"plugin":"  ", "change":"dropped"},
        {"plugin":" Channel EQ ", "change":" cut `Gain` at 300 Hz ", "slot":2.0, "track":" ", "send_bus":" Bus 1 ",
         "sendBus":"ignored", "writes":[{"parameter_name":" Gain ","value":" -3 dB "},{"parameter_name":" ","value":"1"},
                                        {"parameterName":"Q","value":"2"}]},
        {"plugin":"Comp", "change":"```", "slot":"2", "why":"  glue\t", "status":" done ",
         "writes":[{"parameter_name":"Ratio","value":4}]},
        {"plugin":"Gate", "change":"open", "slot":1.5, "writes":[]}
    ]}})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->title, "Treatment");
    EXPECT_EQ(plan->state, "proposed");
    ASSERT_EQ(plan->moves.size(), 3u);

    const auto& eq = plan->moves[0];
    EXPECT_EQ(eq.plugin, "Channel EQ");
    EXPECT_EQ(eq.change, "cut Gain at 300 Hz");
    // The slot arrives as 2.0 and is accepted because its value is whole; 1.5 in the last move is
    // not.
    EXPECT_EQ(eq.slot, 2);
    EXPECT_EQ(eq.track, "") << "a blank track is kept, empty";
    // When both spellings are present, send_bus wins over sendBus.
    EXPECT_EQ(eq.sendBus, "Bus 1");
    EXPECT_EQ(eq.status, "planned");
    EXPECT_EQ(eq.why, "");
    ASSERT_TRUE(eq.writes);
    // The parameter name is trimmed but its value keeps its blanks. The blank name and the entry
    // keyed parameterName give no write, so one of three is left.
    EXPECT_EQ(*eq.writes, (std::vector<TreatmentPlan::Write>{{"Gain", " -3 dB "}}));

    const auto& comp = plan->moves[1];
    EXPECT_EQ(comp.change, "") << "only backticks: kept, emptied after the test";
    EXPECT_FALSE(comp.slot) << "a slot given as text";
    EXPECT_EQ(comp.why, "glue");
    EXPECT_EQ(comp.status, " done ");
    EXPECT_FALSE(comp.writes) << "a numeric value gives no write, and no write leaves writes absent";

    EXPECT_FALSE(plan->moves[2].slot) << "not a whole number";
    // An empty list reads as absent, just like a list whose entries were all dropped.
    EXPECT_FALSE(plan->moves[2].writes);
    EXPECT_FALSE(plan->moves[2].sendBus);
}

// Trimming covers blanks and tabs but not line breaks, so a plugin of "EQ\n" keeps its end. Title
// and state are not trimmed at all.
TEST(TreatmentPlan, TitleAndStateAreTakenAsGivenAndLineBreaksAreNotTrimmed) {
    auto plan = TreatmentPlan::fromRespondArguments(
        R"({"plan":{"title":" Kick ","state":"landed","moves":[{"plugin":"EQ\n","change":"\ncut\n"}]}})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->title, " Kick ");
    EXPECT_EQ(plan->state, "landed");
    EXPECT_EQ(plan->moves[0].plugin, "EQ\n");
    EXPECT_EQ(plan->moves[0].change, "\ncut\n");
}

TEST(ConversationRecords, StrictDecodingAndMinimalEncoding) {
    ConversationEntry entry;
    entry.timestamp = "2026-01-01T00:00:00.000Z";
    entry.role = ConversationRole::update;
    entry.content = "hi";
    auto j = entry.encode();
    EXPECT_EQ(j,
              (json::Json{{"content", "hi"}, {"role", "update"}, {"timestamp", "2026-01-01T00:00:00.000Z"}}));

    std::string error;
    EXPECT_FALSE(
        ConversationEntry::decode(json::Json{{"content", ""}, {"role", "bot"}, {"timestamp", "t"}}, &error));
    EXPECT_EQ(error, "role: not a known role");
    // Null in an optional field counts as absent and an unknown key such as x is ignored;
    // strictness concerns the required fields.
    auto withNulls =
        json::parse(R"({"content":"","role":"user","timestamp":"t","plan":null,"summary":null,"x":1})");
    EXPECT_TRUE(ConversationEntry::decode(*withNulls));
    auto move = json::parse(R"({"title":"t","state":"s","moves":[{"plugin":"p","change":"c","why":""}]})");
    EXPECT_FALSE(TreatmentPlan::decode(*move, &error));
    // The path gives the list, the index in brackets and then the field. The empty why passes
    // because it is present, whereas the lenient reader would have filled in the status. The
    // string still held the role error, so decode must overwrite it, not append.
    EXPECT_EQ(error, "moves: [0] status: missing");
}

// The store encodes entries where memory may run short: memory running out at any allocation of an
// entry with replies, a plan and images ends in bad_alloc, never in the program's end, and the
// encoding made with memory back is the whole one.
TEST(ConversationRecords, AnEntryEncodedShortOfMemoryThrowsOrIsWhole) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    ConversationEntry entry;
    entry.timestamp = "2026-01-01T00:00:00.000Z";
    entry.role = ConversationRole::assistant;
    entry.content = "Try one of these.";
    // One option without a link and one with it, so that both forms are encoded.
    entry.options = std::vector<ResponseOption>{{"Louder", "more level", std::nullopt},
                                                {"Manual", "", std::string("https://example.com/manual")}};
    TreatmentPlan plan;
    plan.title = "Warm bass";
    plan.state = "planned";
    TreatmentPlan::Move move;
    move.plugin = "Channel EQ";
    move.change = "cut 300 Hz";
    move.why = "mud";
    move.status = "planned";
    move.writes = std::vector<TreatmentPlan::Write>{{"Gain", "-3 dB"}, {"Frequency", "300 Hz"}};
    plan.moves = {move, move};
    entry.plan = plan;
    entry.artifacts = std::vector<ArtifactRef>{{"spectrum", "Bass", "/tmp/a.png"}};
    // The reference text is made before any failure is armed.
    const std::string whole = entry.encode().dump();
    // Each pass makes the nth allocation fail, until n exceeds what one encoding needs. If it took
    // 40 allocations, passes 1 to 40 would throw and pass 41 would finish and end the loop.
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        std::optional<json::Json> encoded;
        try {
            encoded = entry.encode();
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before anything else allocates; otherwise a failure still pending could hit the
        // dump or the test framework instead of the encoder.
        testing::failNthAllocationOnThisThread(0);
        if (encoded) {
            EXPECT_EQ(encoded->dump(), whole);
        }
        // An unchanged count means the armed failure was never reached, so this pass ran with
        // enough memory and must have produced a value.
        if (testing::nthAllocationsFailed() == failedBefore) {
            EXPECT_TRUE(encoded);
            break;
        }
        // The failure did happen here, so a value would mean that the encoder had swallowed it.
        EXPECT_FALSE(encoded);
    }
}

// The two instants straddle a new year, so every field changes at once. Text order follows time
// only because fields have a fixed width: without the written .000, the closing Z would sort after
// the point of a later fraction.
TEST(ConversationRecords, TimestampsAMillisecondApartOrderAsText) {
    auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225599999));
    auto a = Timestamp::format(t);
    auto b = Timestamp::format(t + std::chrono::milliseconds(1));
    EXPECT_EQ(a, "2025-12-31T23:59:59.999Z");
    EXPECT_EQ(b, "2026-01-01T00:00:00.000Z");
    EXPECT_LT(a, b);
}

}  // namespace
}  // namespace velmora
