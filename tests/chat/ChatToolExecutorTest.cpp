/*
 * Checks the static helpers around a chat tool call, which turn argument text into usable values
 * and results or errors into JSON text. The argument helpers answer unusable input with an empty
 * optional or an empty list, so callers have to handle both. The output helpers put the call id
 * beside a JSON string and fall back to something writable when a value has no JSON form. Errors
 * can then pass through a second step that adds the tool, its arguments and a recovery hint, and
 * leaves other payloads as they are.
 */
#include "chat/ChatToolExecutor.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "chat/ActionResult.hpp"
#include "chat/ListenResult.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {
namespace {

using json::Json;
using Executor = ChatToolExecutor;

TEST(ChatToolExecutor, OutputsAndErrors) {
    auto ok = Executor::makeToolOutput("c1", ActionResult{"partial", "Muted 1 of 2"});
    EXPECT_EQ(ok.callID, "c1");
    EXPECT_EQ(ok.outputJSON, R"({"message":"Muted 1 of 2","status":"partial"})");
    EXPECT_FALSE(ok.additionalImageAttachments);

    ListenResult listen;
    listen.durationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Executor::makeToolOutput("c2", listen).outputJSON, R"({"status":"ok"})");
    listen.durationSeconds = 8;
    listen.tracks.push_back({});
    listen.tracks[0].peakDbfs = std::nan("");
    // The NaN sits in one track, yet the valid duration of 8 is gone too: a number JSON can't hold
    // reduces the whole result to its bare status, not just the one field.
    EXPECT_EQ(Executor::makeToolOutput("c2", listen).outputJSON, R"({"status":"ok"})") << "nested values too";

    EXPECT_EQ(Executor::makeErrorToolOutput("c3", "Invalid arguments").outputJSON,
              R"({"message":"Invalid arguments","status":"error"})");
    // The byte FF can't occur in UTF-8 and becomes U+FFFD, written as EF BF BD. The space after
    // the hex escapes matters, since a hex digit right behind, such as the b of "byte", would be
    // read into the escape.
    EXPECT_EQ(Executor::makeErrorToolOutput("c3", "bad \xff byte").outputJSON,
              "{\"message\":\"bad \xEF\xBF\xBD byte\",\"status\":\"error\"}")
        << "invalid UTF-8 is replaced, never thrown";

    std::vector<ToolExecution> used;
    // makeToolError also appends a failed record to used, in call order, and writes the guard key
    // only when a guard name is given.
    auto guarded =
        Executor::makeToolError("c4", "listen_to_playback", "Same listen twice", "identical_listen", used);
    EXPECT_EQ(guarded.outputJSON,
              R"({"guard":"identical_listen","message":"Same listen twice","status":"error"})");
    auto plain = Executor::makeToolError("c5", "add_plugin", "No such plug-in", std::nullopt, used);
    EXPECT_EQ(plain.outputJSON, R"({"message":"No such plug-in","status":"error"})");
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].tool, "listen_to_playback");
    EXPECT_EQ(used[0].summary, "Same listen twice");
    EXPECT_FALSE(used[0].succeeded);
    EXPECT_EQ(used[1].callID, "c5");
}

TEST(ChatToolExecutor, ErrorsAreEnrichedOnceWithTheCallAndARecoveryHint) {
    auto call = [](std::string args) { return AgentToolCall{"c", "set_track_volume", std::move(args)}; };
    auto error = AgentToolOutputPayload{"c", R"({"status":"error","message":"x"})", std::nullopt};

    // Trimming comes before cutting. The two leading spaces go first, then 600 of the 700 letters
    // are kept and an ellipsis is added; cut first, 598 letters would remain.
    auto enriched = Executor::enrichedIfError(error, call("  " + std::string(700, 'a') + "\n"));
    auto j = json::parse(enriched.outputJSON);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["tool"], "set_track_volume");
    EXPECT_EQ((*j)["args_received"], std::string(600, 'a') + "\u2026");
    EXPECT_EQ((*j)["recovery"], Executor::kRecoveryText);
    EXPECT_EQ((*j)["message"], "x");

    // Exactly 600 characters are still within the limit, so no ellipsis is added.
    auto exact = json::parse(Executor::enrichedIfError(error, call(std::string(600, 'b'))).outputJSON);
    EXPECT_EQ((*exact)["args_received"], std::string(600, 'b'));

    // A recovery text that the error brings along is kept, but args_received is still added.
    auto own = AgentToolOutputPayload{"c", R"({"status":"error","recovery":"mine"})", std::nullopt};
    auto kept = json::parse(Executor::enrichedIfError(own, call("{}")).outputJSON);
    EXPECT_EQ((*kept)["recovery"], "mine");
    EXPECT_EQ((*kept)["args_received"], "{}");

    // An existing tool key marks an error as already enriched, so a second pass changes nothing.
    // The status must be exactly the string "error"; other values, arrays and text that is not
    // JSON pass through with their images.
    for (const char* untouched : {R"({"status":"error","tool":"add_plugin"})", R"({"status":"partial"})",
                                  R"({"status":"Error"})", R"({"status":1})", "not json", "[]"}) {
        AgentToolOutputPayload p{"c", untouched,
                                 std::vector<AgentToolOutputPayload::ImageAttachment>{{"a", "b"}}};
        auto out = Executor::enrichedIfError(p, call("{}"));
        EXPECT_EQ(out.outputJSON, untouched);
        EXPECT_TRUE(out.additionalImageAttachments);
    }
}

TEST(ChatToolExecutor, ListArgumentsInEveryShape) {
    using List = std::vector<std::string>;
    struct Case {
        Json value;
        List expected;
    };
    // A string is first tried as a JSON array of strings and otherwise split at commas, with
    // entries trimmed and empty ones dropped. So the text ["Bass",3] breaks in two at its comma,
    // whereas a real array holding a number gives nothing.
    std::vector<Case> cases = {
        {Json::array({"Bass", " Drums", ""}), {"Bass", "Drums"}},
        {R"(["Bass","Drums"])", {"Bass", "Drums"}},
        {" Bass , Drums , ", {"Bass", "Drums"}},
        {"Bass,Drums", {"Bass", "Drums"}},
        {"  \n ", {}},
        {5, {}},
        {Json::array({"Bass", 3}), {}},
        {Json::object(), {}},
        {R"(["Bass",3])", {"[\"Bass\"", "3]"}},
        {R"([ "Kick" ])", {"Kick"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Executor::decodeStringList(&c.value), c.expected) << c.value.dump();
    EXPECT_TRUE(Executor::decodeStringList(nullptr).empty());
}

TEST(ChatToolExecutor, DecibelFiguresInDisplayTexts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A number starts at the first digit, and a sign counts only when it touches that digit: "- 4"
    // is 4 and ".5" is 5. A comma works as a decimal point and k marks thousands, so 1k2 is 1.2
    // times 1000. Exponents are not read, so 1e999 stops at 1.
    for (auto c : {Case{"-\u221E dB", std::nullopt}, Case{"off", std::nullopt}, Case{"-12.0dB", -12},
                   Case{"+3", 3}, Case{"1,5 dB", 1.5}, Case{"gain 2,5 dB then 4", 2.5}, Case{"-6.5 dB", -6.5},
                   Case{"\u22123.5 dB", -3.5}, Case{"1k2", 1200}, Case{"  2k ", 2000}, Case{"7.", 7},
                   Case{".5", 5}, Case{"- 4", 4}, Case{"", std::nullopt}, Case{"1e999", 1},
                   Case{"9999999999999999999999999999999999999999", 1e40}}) {
        auto got = Executor::parseDbNumber(c.text);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_DOUBLE_EQ(*got, *c.value) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
    EXPECT_FALSE(Executor::parseDbNumber(std::string(400, '9'))) << "too large to be finite";
}

TEST(ChatToolExecutor, ArgumentObjectsAndWriteTargets) {
    // Arguments must be a JSON object. "{}" gives an empty object, which is not the same as the
    // empty optional returned for other text.
    EXPECT_FALSE(Executor::parseArgs(""));
    EXPECT_FALSE(Executor::parseArgs("[1,2]"));
    EXPECT_FALSE(Executor::parseArgs(R"("text")"));
    EXPECT_EQ(Executor::parseArgs("{}"), Json::object());

    using List = std::vector<std::string>;
    auto names = [](const char* args) {
        auto j = json::parse(args);
        return Executor::trackNames(j ? &*j : nullptr);
    };
    // The top-level name comes first, then the names from the list; entries with a missing or
    // empty name are skipped.
    EXPECT_EQ(
        names(R"({"track_name":"Bass","tracks":[{"track_name":"Kick"},{"value":"1"},{"track_name":""}]})"),
        (List{"Bass", "Kick"}));
    EXPECT_EQ(names(R"({"tracks":["Vox",""]})"), (List{"Vox"}));
    // An empty track_name beside a list that mixes strings and objects gives no name at all,
    // neither "#3" nor "x".
    EXPECT_EQ(names(R"({"track_name":"","tracks":["#3", {"track_name":"x"}]})"), List{});
    EXPECT_EQ(names(R"({"track_name":""})"), List{});
    EXPECT_EQ(Executor::trackNames(nullptr), List{});
}

}  // namespace
}  // namespace velmora
