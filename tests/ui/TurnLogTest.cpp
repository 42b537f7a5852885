#include "ui/TurnLog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapters/CurlHttpClient.hpp"
#include "base/Base64.hpp"
#include "conversation/ArtifactStore.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/TempDir.hpp"
#include "ui/TurnLogUploader.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using sim::ScriptedReply;
using sim::StandInBackend;

ConversationEntry message(ConversationRole role, std::string content) {
    ConversationEntry e;
    e.role = role;
    e.content = std::move(content);
    return e;
}

// The arguments and the result are fixed, and the summary is built from the name, so a test can
// state a whole logged item from the tool name and outcome.
ConversationEntry call(std::string name, bool succeeded, std::vector<ArtifactRef> artifacts = {}) {
    ConversationEntry e;
    e.role = ConversationRole::toolCall;
    e.toolName = name;
    e.succeeded = succeeded;
    e.arguments = "{\"track\":\"Bass\"}";
    e.summary = name + " done";
    e.resultJSON = "{\"status\":\"ok\"}";
    // Assigned only when some were given, so a call without artifacts keeps the entry's default.
    // The exact item comparison below relies on such a call logging no artifacts key.
    if (!artifacts.empty()) e.artifacts = std::move(artifacts);
    return e;
}

// The defaults match the thread id most tests pass as the shown one, and the count of 4 is
// expected again in the logged values.
ChatResponse reply(std::string text, std::string thread = "T1", std::int64_t requests = 4) {
    ChatResponse r;
    r.assistantMessage = std::move(text);
    r.threadID = std::move(thread);
    r.requestCount = requests;
    return r;
}

std::vector<std::string> names(const TurnLog& log) {
    std::vector<std::string> out;
    // An item without a name shows up as "?", so the comparison fails with a readable list instead
    // of an exception.
    for (const auto& item : log.toolCalls) out.push_back(item.value("name", "?"));
    return out;
}

using Names = std::vector<std::string>;

// The reply is found by its text, and "Done." stands in the thread twice. The last one counts:
// from there back to the nearest user message lie three calls, while the tool and update entries
// between them are passed over. Matching the first "Done." would give a single list_tracks and
// "Earlier question".
TEST(TurnLog, ReplyTakesTheCallsSinceItsUserMessageOldestFirst) {
    std::vector<ConversationEntry> entries = {
        message(ConversationRole::user, "Earlier question"),
        call("list_tracks", true),
        message(ConversationRole::assistant, "Done."),
        message(ConversationRole::user, "Make the bass sit better"),
        call("list_tracks", true),
        message(ConversationRole::tool, "{}"),
        call("get_plugin_parameters", false),
        message(ConversationRole::update, "note"),
        call("set_plugin_parameter", true),
        message(ConversationRole::assistant, "Done."),
    };
    // The arguments are the reply, the entries on screen, the id of the thread they belong to, and
    // whether the user shares conversations.
    auto log = TurnLog::collect(reply("Done."), entries, "T1", true);
    EXPECT_EQ(names(log), (Names{"list_tracks", "get_plugin_parameters", "set_plugin_parameter"}));
    EXPECT_EQ(log.userMessage, "Make the bass sit better");
    EXPECT_EQ(log.assistantMessage, "Done.");
    EXPECT_EQ(log.threadID, "T1");
    EXPECT_EQ(log.requestCount, 4);
    // The whole object is compared, so an additional key in the item fails the test as surely as a
    // missing one.
    EXPECT_EQ(log.toolCalls[1], (Json{{"name", "get_plugin_parameters"},
                                      {"succeeded", false},
                                      {"arguments", "{\"track\":\"Bass\"}"},
                                      {"summary", "get_plugin_parameters done"},
                                      {"result", "{\"status\":\"ok\"}"}}));

    // A reply the shown thread does not hold (the user switched threads) gives neither calls nor message.
    auto elsewhere = TurnLog::collect(reply("Another reply"), entries, "T2", true);
    EXPECT_TRUE(elsewhere.toolCalls.empty());
    EXPECT_EQ(elsewhere.userMessage, std::nullopt);
    EXPECT_EQ(elsewhere.assistantMessage, "Another reply");
}

// A blank reply has no text to look for in the entries, so the thread id decides instead: when the
// reply's thread is the shown one, the calls at the end of the thread are taken as the stopped
// turn's.
TEST(TurnLog, EmptyOrBlankRepliesAreLoggedAsStoppedWithCallsOnlyWhileTheirThreadIsShown) {
    std::vector<ConversationEntry> entries = {
        message(ConversationRole::user, "Listen to the mix"),
        call("listen_to_playback", true),
        call("analyze_audio", true),
    };
    auto current = TurnLog::collect(reply(""), entries, "T1", true);
    EXPECT_EQ(current.assistantMessage, TurnLog::kStoppedReply);
    EXPECT_EQ(names(current), (Names{"listen_to_playback", "analyze_audio"}));
    EXPECT_EQ(current.userMessage, "Listen to the mix");

    // Whitespace counts as empty. The reply is for T1 while T2 is shown, so the same entries now
    // give nothing.
    auto elsewhere = TurnLog::collect(reply(" \n\t"), entries, "T2", true);
    EXPECT_EQ(elsewhere.assistantMessage, TurnLog::kStoppedReply);
    EXPECT_TRUE(elsewhere.toolCalls.empty());
    EXPECT_EQ(elsewhere.userMessage, std::nullopt);

    // Once the thread ends in an assistant entry, the calls before it belong to that answer, not
    // to the stopped turn.
    entries.push_back(message(ConversationRole::assistant, "Stopped."));
    EXPECT_TRUE(TurnLog::collect(reply(""), entries, "T1", true).toolCalls.empty())
        << "the thread ends in a reply";
    // With no user message to stop at, the calls are taken from the start of the entries and the
    // message stays unset.
    auto noUser = TurnLog::collect(reply(""), {call("list_tracks", true)}, "T1", true);
    EXPECT_EQ(names(noUser), Names{"list_tracks"});
    EXPECT_EQ(noUser.userMessage, std::nullopt);
}

TEST(TurnLog, WithoutSharingItemsCarryOnlyNameAndOutcome) {
    auto longResult = call("study_track", true, {{"spectrogram", "Bass", "/tmp/x.png"}});
    // The length has to stay above kResultCharacterLimit, or the cut expected below would not
    // happen.
    longResult.resultJSON = std::string(70000, 'r');
    std::vector<ConversationEntry> entries = {message(ConversationRole::user, "Study the bass"), longResult,
                                              message(ConversationRole::assistant, "It is muddy.")};

    auto shared = TurnLog::collect(reply("It is muddy."), entries, "T1", true);
    EXPECT_EQ(shared.toolCalls[0]["result"].get<std::string>().size(), TurnLog::kResultCharacterLimit);
    EXPECT_EQ(shared.toolCalls[0]["artifacts"],
              Json::array({{{"kind", "spectrogram"}, {"track_name", "Bass"}, {"path", "/tmp/x.png"}}}));

    auto kept = TurnLog::collect(reply("It is muddy."), entries, "T1", false);
    // Arguments, summary, result and artifacts are all gone from the item here, not merely
    // emptied, because the comparison is exact.
    EXPECT_EQ(kept.toolCalls, Json::array({{{"name", "study_track"}, {"succeeded", true}}}));
    EXPECT_FALSE(kept.shared);
    EXPECT_EQ(kept.userMessage, "Study the bass") << "collected either way; the service leaves it out";
}

// The backend and a support folder with image files of two threads.
class TurnLogUploadTest : public ::testing::Test {
  protected:
    static constexpr const char* kToken = "tok-upload";

    // The backend has to know the token and the chat service has to have its provider before the
    // first send, so both happen here for every test.
    TurnLogUploadTest() {
        backend.acceptToken(kToken);
        signIn(true);
    }

    void signIn(bool in) {
        BackendChatService::Providers p;
        // The token is captured as a choice of signed in or not, and handed out when the service
        // asks. An empty optional is how a provider says nobody is signed in.
        p.authTokenProvider = [in] { return in ? std::optional<std::string>(kToken) : std::nullopt; };
        chat.setProviders(p);
    }

    // A file of `size` bytes in the artifacts folder of `thread` (or at `path` when it is absolute).
    std::string image(const std::string& thread, const std::string& name, std::size_t size = 8) {
        fs::path folder = AppPaths::appSupportDirectory("artifacts/" + thread);
        fs::path file = folder / name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement and can be read as soon as the path is returned. The repeated byte is no real
        // image, so the content types expected in these tests can only come from the file names.
        std::ofstream(file, std::ios::binary) << std::string(size, '\x89');
        return file.string();
    }

    // Puts one reference per path on a single call, so all its images share one tool index and
    // keep the order of the paths.
    static ConversationEntry callWith(std::vector<std::string> paths, std::string name = "analyze_audio") {
        std::vector<ArtifactRef> refs;
        for (auto& p : paths) refs.push_back({"spectrogram", "Vox", p});
        return call(std::move(name), true, std::move(refs));
    }

    std::vector<Json> uploads() {
        std::vector<Json> out;
        for (const auto& r : backend.requests(StandInBackend::kTurnArtifactPath)) out.push_back(r.json());
        return out;
    }

    // The order of these members matters. The chat service is built from the backend's URLs and
    // the HTTP client, and the uploader from both services, so each must be declared after what it
    // uses. Destruction runs the other way round, with the support folder going last.
    testing::ScopedSupportDir support;
    StandInBackend backend;
    CurlHttpClient http;
    BackendChatService chat{backend.chatURL(), backend.audioURL(), http};
    TurnLogUploader uploader{chat, http};
};

TEST_F(TurnLogUploadTest, ImagesGoUpOneRequestEachAgainstTheLoggedTurn) {
    auto png = image("T1", "call_2-0.png", 5);
    std::vector<ConversationEntry> entries = {message(ConversationRole::user, "How is the vocal?"),
                                              call("list_tracks", true), callWith({png}),
                                              message(ConversationRole::assistant, "Bright.")};
    auto outcome = uploader.send(TurnLog::collect(reply("Bright."), entries, "T1", true));
    EXPECT_EQ(outcome.messageID, "msg-1");
    EXPECT_EQ(outcome.uploaded, 1u);

    auto logged = backend.requests(StandInBackend::kTurnLogPath);
    // Asserted rather than expected, since the lines below index into the list.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].json()["tool_calls"].size(), 2u);
    EXPECT_EQ(logged[0].json()["user_message"], "How is the vocal?");
    EXPECT_EQ(logged[0].json()["tier"], "standard");

    auto sent = backend.requests(StandInBackend::kTurnArtifactPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The tool index counts from zero over all of the turn's calls, including those without
    // images: list_tracks is 0, so the call that made the picture is 1. The data is the file's
    // five bytes in Base64.
    EXPECT_EQ(sent[0].json(), (Json{{"message_id", "msg-1"},
                                    {"tool_index", 1},
                                    {"kind", "spectrogram"},
                                    {"track_name", "Vox"},
                                    {"content_type", "image/png"},
                                    {"data_base64", encodeBase64(std::string(5, '\x89'))}}));
}

// Statuses 307 and 308 require the client to repeat the method and body at the new place, so both
// posts must arrive there whole. The log is redirected by a bare path and the image by a full URL,
// which covers both forms of Location.
TEST_F(TurnLogUploadTest, TheLogAndItsImagesFollowTheBackendsOwnRedirects) {
    auto redirect = [](int status, const std::string& location) {
        ScriptedReply r = ScriptedReply::raw(status, "");
        r.headers["Location"] = location;
        return r;
    };
    const std::string movedLog = "/api/v2/log-turn", movedImage = "/api/v2/log-artifact";
    backend.enqueue(StandInBackend::kTurnLogPath, redirect(308, movedLog));
    backend.enqueue(movedLog, ScriptedReply::json({{"ok", true}, {"message_id", "msg-9"}}));
    backend.enqueue(StandInBackend::kTurnArtifactPath, redirect(307, backend.baseURL() + movedImage));
    auto png = image("T1", "call_1-0.png", 5);
    std::vector<ConversationEntry> entries = {message(ConversationRole::user, "How is the vocal?"),
                                              callWith({png}),
                                              message(ConversationRole::assistant, "Bright.")};
    auto outcome = uploader.send(TurnLog::collect(reply("Bright."), entries, "T1", true));
    EXPECT_EQ(outcome.messageID, "msg-9");
    auto sent = backend.requests(movedImage);
    ASSERT_EQ(sent.size(), 1u);
    // The token has to go along to the new path, which is on the same backend.
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent[0].json()["message_id"], "msg-9");
}

TEST_F(TurnLogUploadTest, OnlyImageFilesUnderTheTurnsOwnThreadFolderAreRead) {
    fs::path outside = support.path() / "secret.png";
    std::ofstream(outside) << "secret";
    fs::path link = AppPaths::appSupportDirectory("artifacts/T1") / "link.png";
    fs::create_symlink(outside, link);
    fs::path textLink = AppPaths::appSupportDirectory("artifacts/T1") / "notes.png";
    // The link's name ends in .png and it lies in the right folder, but it leads to a .txt file.
    // Judging by the link's name alone would let it through.
    fs::create_symlink(image("T1", "notes.txt"), textLink);

    struct Case {
        std::string path;
        std::optional<std::string> contentType;  // nothing: never read
    };
    // Five of the sixteen rows are sent and eleven skipped. The size limit is inclusive: a file of
    // exactly the maximum goes out, and one byte more does not. Rows are evaluated from top to
    // bottom, so T2's file already exists when the next row reaches it through "..", and that row
    // is refused for where it leads and not because the file is missing.
    const std::vector<Case> cases = {
        {image("T1", "a.png"), "image/png"},
        {image("T1", "b.PNG"), "image/png"},
        {image("T1", "c.jpg"), "image/jpeg"},
        {image("T1", "d.JPeG"), "image/jpeg"},
        {image("T1", "exact.jpg", TurnLogUploader::kMaximumArtifactBytes), "image/jpeg"},
        {image("T1", "over.jpg", TurnLogUploader::kMaximumArtifactBytes + 1), std::nullopt},
        {image("T1", "e.gif"), std::nullopt},
        {image("T1", "png"), std::nullopt},
        {image("T2", "theirs.png"), std::nullopt},
        {(AppPaths::appSupportDirectory("artifacts/T1") / ".." / "T2" / "theirs.png").string(), std::nullopt},
        {outside.string(), std::nullopt},
        {link.string(), std::nullopt},
        {textLink.string(), std::nullopt},
        {"artifacts/T1/a.png", std::nullopt},
        {(AppPaths::appSupportDirectory("artifacts/T1") / "missing.png").string(), std::nullopt},
        {AppPaths::appSupportDirectory("artifacts/T1").string(), std::nullopt},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    std::vector<ConversationEntry> entries = {message(ConversationRole::user, "Compare"), callWith(paths),
                                              message(ConversationRole::assistant, "Compared.")};
    auto outcome = uploader.send(TurnLog::collect(reply("Compared."), entries, "T1", true));

    std::vector<std::string> expected;
    // Expected types are gathered in row order, so the comparison below also checks that images go
    // out in the order the call lists them.
    for (const auto& c : cases)
        if (c.contentType) expected.push_back(*c.contentType);
    std::vector<std::string> seen;
    for (const auto& body : uploads()) seen.push_back(body["content_type"]);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(outcome.uploaded, expected.size());
    // A refused file is counted and the rest still go out; one bad path does not end the upload.
    EXPECT_EQ(outcome.skipped, cases.size() - expected.size());
    for (const auto& body : uploads())
        EXPECT_EQ(body["data_base64"].get<std::string>().find("c2VjcmV0"), std::string::npos);
}

TEST_F(TurnLogUploadTest, AReplyFoundInAnotherThreadNeverSendsThatThreadsImages) {
    // The user switched to T2 mid-turn; T2 happens to hold the same reply text after its own call.
    auto theirs = image("T2", "call_1-0.png");
    std::vector<ConversationEntry> shown = {message(ConversationRole::user, "Other"), callWith({theirs}),
                                            message(ConversationRole::assistant, "Done.")};
    // The reply belongs to T1 but its text is found in T2's entries, so the log names T1 and
    // carries T2's call.
    auto log = TurnLog::collect(reply("Done.", "T1"), shown, "T2", true);
    ASSERT_EQ(log.toolCalls.size(), 1u);
    // Collecting did not stop the foreign call, so the uploader must: it looks for the file under
    // T1's folder, and the path leads into T2's.
    auto outcome = uploader.send(log);
    EXPECT_EQ(outcome.uploaded, 0u);
    EXPECT_TRUE(uploads().empty());
    // If reading were refused, the empty fallback would differ from the eight bytes and fail the
    // check.
    EXPECT_EQ(TurnLogUploader::readArtifact("T2", theirs).value_or(""), std::string(8, '\x89'))
        << "the file itself is readable for its own thread";
    EXPECT_FALSE(TurnLogUploader::readArtifact("../T2", theirs));
}

TEST_F(TurnLogUploadTest, NothingIsUploadedWithoutSharingAnIdOrAToken) {
    auto png = image("T1", "call_1-0.png");
    std::vector<ConversationEntry> entries = {message(ConversationRole::user, "Hi"), callWith({png}),
                                              message(ConversationRole::assistant, "Hello.")};
    auto shared = TurnLog::collect(reply("Hello."), entries, "T1", true);

    auto privateLog = shared;
    privateLog.shared = false;  // even with image references left in the items
    EXPECT_EQ(uploader.send(privateLog).messageID, "msg-1");
    // The log object still holds the user's message. It is left out when the body is built, and
    // the last request is the one just sent.
    EXPECT_FALSE(backend.requests(StandInBackend::kTurnLogPath).back().json().contains("user_message"));

    // The service accepts the log but names no message, so there is nothing to attach an image to.
    // The scripted answer serves one request only, which is why the failing one below is queued
    // separately.
    backend.enqueue(StandInBackend::kTurnLogPath, ScriptedReply::json({{"ok", true}}));
    EXPECT_EQ(uploader.send(shared).messageID, std::nullopt);
    backend.enqueue(StandInBackend::kTurnLogPath, ScriptedReply::error(500, "down"));
    EXPECT_EQ(uploader.send(shared).uploaded, 0u);
    // Covers all three sends above: the unshared log, the missing id and the server error.
    EXPECT_TRUE(uploads().empty());

    // Signed out between the log and the images: the log itself needs the token too, so only a
    // provider that stops answering after the log shows the image being held back.
    int asked = 0;
    BackendChatService::Providers p;
    p.authTokenProvider = [&asked] {
        // The count is raised after the comparison, so the log's request gets the token and the
        // image's request, the second to ask, gets none.
        return asked++ == 0 ? std::optional<std::string>(kToken) : std::nullopt;
    };
    chat.setProviders(p);
    auto outcome = uploader.send(shared);
    EXPECT_EQ(outcome.messageID, "msg-1");
    // An image held back for want of a token counts as skipped, while the log keeps the id it was
    // given.
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_TRUE(uploads().empty());
}

// Memory running out at any allocation of a tool-failure report, a turn log or the upload of a turn's
// image, on the thread that sends it: that send fails or throws to its caller, never the end of the
// program. With memory back each body goes out as before, key for key.
TEST_F(TurnLogUploadTest, ReportBodiesShortOfMemoryEndAsFailedSends) {
    // The test works by making operator new fail, which is impossible where a sanitizer has
    // replaced it.
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    auto png = image("T1", "call_1-0.png", 5);
    const std::vector<ConversationEntry> entries = {message(ConversationRole::user, "How is the vocal?"),
                                                    callWith({png}),
                                                    message(ConversationRole::assistant, "Bright.")};
    const auto log = TurnLog::collect(reply("Bright."), entries, "T1", true);
    const std::string version = reportAppVersion();
    // One kind of send: the action itself, the path whose requests are checked, and the exact body
    // expected there once memory is back.
    struct Row {
        const char* name;
        std::function<void()> send;
        const char* path;
        Json body;
    };
    // The actions capture the locals above by reference, so they may run only inside this test.
    // The first row passes its tool input as JSON text and expects it in the body as a nested
    // object, not as a string.
    const std::vector<Row> rows{
        {"tool-failure report",
         [&] { chat.submitToolFailureReport("T1", "set_track_volume", R"({"tracks":["Bass"]})", "failed"); },
         StandInBackend::kReportPath,
         {{"thread_id", "T1"},
          {"app_version", version},
          {"failure_type", "tool_failure"},
          {"tool_name", "set_track_volume"},
          {"tool_input", {{"tracks", {"Bass"}}}},
          {"tool_output", "failed"}}},
        {"turn log",
         [&] {
             // Calls the service directly, so this row covers the log's own body alone. The last
             // row goes through the uploader and so covers the log and the image together.
             chat.submitTurnLog("T1", "standard", 4, log.toolCalls, true, log.userMessage,
                                log.assistantMessage);
         },
         StandInBackend::kTurnLogPath,
         {{"thread_id", "T1"},
          {"app_version", version},
          {"tier", "standard"},
          {"request_count", 4},
          {"tool_calls", log.toolCalls},
          {"shared", true},
          {"user_message", "How is the vocal?"},
          {"assistant_message", "Bright."}}},
        {"image of a turn",
         [&] { uploader.send(log); },
         StandInBackend::kTurnArtifactPath,
         {{"message_id", "msg-1"},
          {"tool_index", 0},
          {"kind", "spectrogram"},
          {"track_name", "Vox"},
          {"content_type", "image/png"},
          {"data_base64", encodeBase64(std::string(5, '\x89'))}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Requiring more than ten allocations guards against a row that passes because its action
        // ended early and hardly anything was made to fail.
        EXPECT_GT(testing::failEachAllocationInTurn(row.send), 10u);
        // Some of the failing runs may still have reached the backend. Without clearing them, the
        // check for exactly one request would count those too.
        backend.clearRequests();
        row.send();
        // Only the row's own path is read, so the log that the image row sends first does not
        // disturb the count.
        const auto sent = backend.requests(row.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].json(), row.body);
    }
}

}  // namespace
}  // namespace velmora
