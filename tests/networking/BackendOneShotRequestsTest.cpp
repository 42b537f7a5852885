#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora {
namespace {

using sim::ScriptedReply;
using sim::StandInBackend;
using Json = nlohmann::json;

class BackendOneShotRequestsTest : public ::testing::Test {
  protected:
    BackendOneShotRequestsTest() : service(backend.chatURL(), backend.audioURL(), http) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
    }

    // Members are constructed in this order, and the service's constructor is given the backend's
    // addresses and the client, so it has to come last.
    StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service;
};

TEST_F(BackendOneShotRequestsTest, SkillsFoundMissingAndUnexplained) {
    backend.enqueueChatKind("skill", StandInBackend::skill(true, "# Vocal chain\n..."));
    backend.enqueueChatKind("skill", StandInBackend::skill(false, "No such skill here."));
    // Carries neither a found flag nor a text, to exercise the fallback: the third read below
    // counts as not found and gets a message naming the skill.
    backend.enqueueChatKind("skill", ScriptedReply::json({{"ok", true}}));
    auto found = service.readSkill("vocal-chain");
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value().found);
    EXPECT_EQ(found.value().text, "# Vocal chain\n...");
    EXPECT_EQ(backend.requests()[0].json(), (Json{{"kind", "skill"}, {"name", "vocal-chain"}}));
    auto missing = service.readSkill("x");
    EXPECT_FALSE(missing.value().found);
    EXPECT_EQ(missing.value().text, "No such skill here.");
    auto unexplained = service.readSkill("drums");
    EXPECT_FALSE(unexplained.value().found);
    EXPECT_EQ(unexplained.value().text, "No skill named 'drums'.");
}

TEST_F(BackendOneShotRequestsTest, EngineerReadTakesTheFirstTextAndRefusesABlankOne) {
    // The reasoning item comes first with an empty text, and the message holds two texts. The read
    // is the first text that is not blank, trimmed, so "Second" is never used.
    Json two = {
        {"id", "r"},
        {"output",
         Json::array({{{"type", "reasoning"}, {"content", Json::array({{{"text", ""}}})}},
                      {{"type", "message"},
                       {"content", Json::array({{{"text", "  First read. "}}, {{"text", "Second"}}})}}})}};
    backend.enqueueChatKind("understand", ScriptedReply::json(two));
    backend.enqueueChatKind("understand", StandInBackend::outputText(" \n "));
    auto read = service.engineerRead("evidence text");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), "First read.");
    Json body = backend.requests()[0].json();
    EXPECT_EQ(body["kind"], "understand");
    EXPECT_EQ(body["input"][0]["content"][0]["text"], "evidence text");
    // A reply of nothing but whitespace is reported as a parsing error, not handed back as an
    // empty read.
    auto blank = service.engineerRead("more");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().errorDescription(),
              "Backend response could not be parsed: The engineer's read came back empty.");
}

TEST_F(BackendOneShotRequestsTest, TitlesAreCleaned) {
    struct Case {
        std::string raw, clean;
    };
    std::string seventyFive = "Bright vocal chain with gentle compression and a touch of plate reverb ok?";
    // Surrounding quotes go before closing punctuation, which is why the quote before the full
    // stop in the second row survives. Long titles are cut at 60 characters, even inside a word,
    // and trimmed again: "Low end" with 55 spaces and "tail" is cut within the spaces and ends as
    // "Low end".
    for (const auto& c : std::vector<Case>{
             {"  \u201CMixing the chorus.\u201D ", "Mixing the chorus"},
             {"\"Vocal check\".", "Vocal check\""},
             {"Why so loud?!", "Why so loud"},
             {seventyFive + "  more", "Bright vocal chain with gentle compression and a touch of pl"},
             {"Low end" + std::string(55, ' ') + "tail", "Low end"},
         })
        EXPECT_EQ(BackendChatService::cleanTitle(c.raw), c.clean) << c.raw;

    backend.enqueueChatKind("title", StandInBackend::outputText("'Night Drive mix.'"));
    auto title = service.generateTitle("Hi", "Hello");
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(title.value(), "Night Drive mix");
    EXPECT_EQ(backend.requests()[0].json()["input"][0]["content"][0]["text"], "User: Hi\nAssistant: Hello");
    // With no output in the reply the title is an empty string and still a success, unlike a blank
    // engineer's read.
    backend.enqueueChatKind("title", ScriptedReply::json({{"id", "r"}}));
    EXPECT_EQ(service.generateTitle("a", "b").value(), "");
}

}  // namespace
}  // namespace velmora
