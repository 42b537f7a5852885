#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "networking/APITraceLogger.hpp"
#include "networking/SentTokenMask.hpp"
#include "testing/AllocatedBytes.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

namespace T = APITraceLogger;
const std::string kJwt = "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6ImFAYi5jIn0.c2ln-_";

TEST(APITraceLoggerTest, MasksCredentialsAndImagesIgnoringCase) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"Authorization" : "Bearer )" + kJwt + R"("})", R"({"Authorization":"<redacted>"})"},
        {R"("authorization":"abc")", R"("Authorization":"<redacted>")"},
        {"see Bearer " + kJwt + " here", "see Bearer <redacted> here"},
        {"see bearer " + kJwt, "see Bearer <redacted>"},
        {"opaque BEARER abc+def/ghi== end", "opaque Bearer <redacted> end"},
        {"img data:image/png;base64,iVBORw0KGgo+/== tail", "img data:image/...;base64,<redacted> tail"},
        {"DATA:IMAGE/JPEG;base64,AAAA", "data:image/...;base64,<redacted>"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto& c : cases) EXPECT_EQ(T::sanitize(c.input), c.expected) << c.input;
}

TEST(APITraceLoggerTest, MasksTheSerializersOwnPrettyOutput) {
    json::Json body = {
        {"Authorization", "Bearer " + kJwt},
        {"input", {{{"type", "input_image"}, {"image_url", "data:image/png;base64,QUJDRA=="}}}},
        {"note", "token bearer " + kJwt}};
    std::string entry =
        T::requestEntry("https://b.example/api/ai/chat", {{"authorization", "Bearer " + kJwt}}, &body);
    EXPECT_EQ(entry.find(kJwt), std::string::npos) << entry;
    EXPECT_EQ(entry.find("QUJDRA"), std::string::npos) << entry;
    EXPECT_NE(entry.find(R"(    "Authorization":"<redacted>",)"), std::string::npos) << entry;
    EXPECT_NE(entry.find(R"(headers: ["authorization": "<redacted>"])"), std::string::npos) << entry;
}

TEST(APITraceLoggerTest, ALargeBodyReadsAsTheWholeTextMaskedAndCut) {
    // The entry is built without writing the whole body; it must read as if it had been.
    auto whole = [](const json::Json& body) {
        return "[API] API Proxy request\n  POST u\n  body:\n" +
               T::indent(T::sanitize(json::dumpPretty(body)));
    };
    std::string token;
    for (int i = 0; i < 5000; ++i) token += "aZ0-._~+/"[i % 9];
    token += "==";
    std::string image = "data:image/png;base64," + std::string(3 << 20, 'A') + "==";
    std::string accents;
    for (int i = 0; i < 9000; ++i) accents += "e\xCC\x81\xCC\x81";
    const json::Json bodies[] = {
        {{"input", {{{"image_url", image}}, {{"text", "after the image"}}}}},
        {{"a", std::string(70000, 'x') + " Bearer " + token + " tail"}},
        // The token starts just before the end of the first window of the string.
        {{"a", std::string(65536 - 12, 'x') + " Bearer " + token + " tail"}},
        {{"a", std::string(65536 - 3, 'x') + " Bearer " + token}},
        {{"a", std::string(65536 - 30, 'x') + image + ", then more"}},
        {{"a", std::string(20000, 'y')}, {"b", "never reached"}},
        {{"a", accents}},
        {{"a", std::string(9000, '"') + "\n\xFF\x01"}},
        {{"Authorization", ""}, {"authorization", 3}, {"note", "short"}},
        {{"AUTHORIZATION", "Bearer " + token}, {"n", {1.5, nullptr, true}}},
    };
    for (const auto& body : bodies) {
        const auto entry = T::requestEntry("u", {}, &body);
        EXPECT_EQ(entry, whole(body)) << entry.substr(0, 300);
        EXPECT_EQ(entry.find(token.substr(100, 16)), std::string::npos);
        EXPECT_EQ(entry.find("AAAAAAAA"), std::string::npos);
    }
}

TEST(APITraceLoggerTest, HeaderMaskingMatchesTheWholeNameOnly) {
    auto out = T::sanitize(T::Headers{{"AUTHORIZATION", "x"}, {"X-Authorization", "y"}});
    EXPECT_EQ(out["AUTHORIZATION"], "<redacted>");
    EXPECT_EQ(out["X-Authorization"], "y");
}

TEST(APITraceLoggerTest, CutsAfterEightThousandCharactersNotBytes) {
    // "é" as e + combining accent: two code points, three bytes, one character.
    const std::string ch = "e\xCC\x81";
    std::string exact;
    for (int i = 0; i < 8000; ++i) exact += ch;
    EXPECT_EQ(T::sanitize(exact), exact);
    std::string cut = T::sanitize(exact + "x");
    EXPECT_EQ(cut, exact + "\n... <truncated>");
    EXPECT_EQ(text::characterCount(cut), 8000u + 16u);
}

TEST(APITraceLoggerTest, IndentsEveryLineBreakKind) {
    EXPECT_EQ(T::indent(""), "    ");
    EXPECT_EQ(T::indent("a\r\nb"), "    a\n    \n    b");
    EXPECT_EQ(T::indent("a\u2028b\u0085c"), "    a\n    b\n    c");
}

TEST(APITraceLoggerTest, ReplyEntryOmitsMissingParts) {
    testing::ScopedCapturingLog log;
    std::string body = R"({"x":"Bearer abc"})";
    T::logResponse("API Proxy", "https://b.example/api/ai/chat", 200, &body);
    std::string invalid = "\xFF\xFE";
    std::string empty;
    T::logResponse("API Proxy", "u", std::nullopt, &invalid);
    T::logResponse("API Proxy", "u", 500, &empty);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "[API] API Proxy response\n  https://b.example/api/ai/chat\n  status: 200\n  body:\n"
              "    {\"x\":\"Bearer <redacted>\"}");
    EXPECT_EQ(lines[1], "[API] API Proxy response\n  u");
    EXPECT_EQ(lines[2], "[API] API Proxy response\n  u\n  status: 500");
}

// The first reply and request of a run are traced inside a turn: memory running out at any allocation
// of that first trace fails only it, and the next ones are masked as ever. Each point is tried in a
// process of its own, where that trace is the first.
TEST(APITraceLoggerTest, MemoryRunningOutInTheFirstTraceFailsOnlyThatTrace) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    const std::string reply =
        R"({"Authorization":"abc","note":"Bearer )" + kJwt + R"(","img":"data:image/png;base64,AAAA"})";
    const std::string plain =
        "Authorization: x \"Authorization\": \"abc\" Bearer " + kJwt + " data:image/png;base64,AAAA";
    const nlohmann::json request = {{"text", "Bearer " + kJwt}, {"img", "data:image/png;base64,AAAA"}};
    const auto trace = [&] {
        return T::responseEntry("API Proxy", "u", 200, &reply) + "\n" + T::requestEntry("u", {}, &request) +
               "\n" + T::sanitize(plain);
    };
    enum Outcome { failedOnlyThatTrace = 0, maskedWrongly = 1, nothingFailed = 2 };
    std::size_t points = 0;
    for (std::size_t n = 1; n < 100'000; ++n) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::size_t failedBefore = testing::nthAllocationsFailed();
            testing::failNthAllocationOnThisThread(n);
            try {
                (void)trace();
            } catch (const std::bad_alloc&) {
            }
            testing::failNthAllocationOnThisThread(0);
            if (testing::nthAllocationsFailed() == failedBefore) ::_exit(nothingFailed);
            const std::string entry = trace();
            const bool masked = text::contains(entry, R"("Authorization":"<redacted>")") &&
                                text::contains(entry, "Bearer <redacted>") &&
                                text::contains(entry, "data:image/...;base64,<redacted>") &&
                                !text::contains(entry, kJwt) && !text::contains(entry, "AAAA");
            ::_exit(masked ? failedOnlyThatTrace : maskedWrongly);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << n << " ended the process (signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
        if (WEXITSTATUS(status) == nothingFailed) break;
        EXPECT_EQ(WEXITSTATUS(status), failedOnlyThatTrace) << "allocation " << n;
        ++points;
    }
    EXPECT_GT(points, 10u);
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A token spelled with escapes is hidden whole wherever it lies: far behind other escapes, across
// the places where a long reply is read in parts, after a long run without escapes, and with
// escapes at both of its ends around a plain middle.
TEST(APITraceLoggerTest, ATokenSpelledWithEscapesIsHiddenAnywhereInALongReply) {
    const std::string token = "tok-en/" + std::string(30, 'q') + "-";
    const std::string spelled = R"(tok\u002den\/)" + std::string(30, 'q') + R"(\u002D)";
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {std::string(100000, 'x'), "y"},
        {repeated(R"(\n)", 40000), repeated(R"(\n)", 3)},
        {repeated(R"(\n)", 65536 - 4), R"(\")"},
        {repeated(R"(\n)", 65536 - 40), ""},
        {R"(\n)" + std::string(5000, 'z'), R"(\t)" + std::string(5000, 'z')},
        {repeated(R"(\"ab)", 30000), repeated(R"(\u00e9)", 30000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.size());
        EXPECT_EQ(maskSentTokensInBody(c.before + spelled + c.after, {token}),
                  c.before + "<redacted>" + c.after);
        EXPECT_EQ(maskSentTokensInBody(c.before + spelled + token + c.after, {"other", token}),
                  c.before + "<redacted>" + c.after)
            << "neighbours read as one";
    }
}

// Logging a reply with the call's tokens costs about what logging it without them does, also when
// the reply is full of escapes.
TEST(APITraceLoggerTest, MaskingTheSentTokensCostsAboutACopyOfTheReply) {
    const std::string token = "eyJhbGciOiJIUzI1NiJ9." + std::string(600, 'k') + ".sig-_";
    std::string text;
    while (text.size() < (8u << 20))
        text += R"(The kick sits \"under\" the bass,\nso cut 200 Hz \u2014 then listen.\n)";
    // The reply repeats the token, with an escape, where the entry keeps it.
    const std::string reply = R"({"output":[{"type":"message","text":"Signed in as eyJhbGciOiJIUzI1NiJ9.)" +
                              std::string(600, 'k') + R"(.sig\u002d_. )" + text + R"("}]})";
    const std::vector<std::string> tokens = {token, "refresh-token-1"};
    // The memory: no more at the peak than logging it without tokens takes (a table of the reply's
    // bytes would take many times its size).
    auto peakKilobytes = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    std::string entry = T::responseEntry("API Proxy", "u", 200, &reply);
    const auto peakWithout = peakKilobytes();
    entry = T::responseEntry("API Proxy", "u", 200, &reply, tokens);
    if (!testing::kUnderSanitizer) {
        EXPECT_LT(peakKilobytes() - peakWithout, static_cast<long>(reply.size() / 1024 / 4));
    }
    // The work, as the bytes each call asks for: within a copy of the reply of the call without
    // tokens (a table of the reply's bytes would ask for many times its size).
    const testing::AllocatedBytes withoutTokens;
    entry = T::responseEntry("API Proxy", "u", 200, &reply);
    const std::size_t without = withoutTokens.count();
    const testing::AllocatedBytes withTokens;
    entry = T::responseEntry("API Proxy", "u", 200, &reply, tokens);
    const std::size_t with = withTokens.count();
    EXPECT_NE(entry.find("Signed in as <redacted>. The kick"), std::string::npos) << entry.substr(0, 200);
    if (testing::canCountAllocations()) {
        EXPECT_GT(without, 0u);
        EXPECT_LT(with, without + reply.size()) << "without tokens " << without << " bytes, with " << with;
    }
}

}  // namespace
}  // namespace velmora
