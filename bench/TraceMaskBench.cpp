// The reply trace of an 8 MB JSON reply full of escapes, logged without and with the call's access
// tokens (which it repeats once, escaped, near its start), and the same for an 8 MB error page of
// "\x" repeated (backslashes that start no escape) with a 1 KB access token. The two rows of each
// body in one run give the cost of hiding the tokens as a ratio.
// Run: build-release/bench/velmora_bench --benchmark_filter=ReplyTrace
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "networking/APITraceLogger.hpp"

namespace {

using namespace velmora;

const std::string& token() {
    static const std::string t = "eyJhbGciOiJIUzI1NiJ9." + std::string(600, 'k') + ".sig-_";
    return t;
}

const std::string& reply() {
    static const std::string body = [] {
        std::string text;
        while (text.size() < (8u << 20))
            text += R"(The kick sits \"under\" the bass,\nso cut 200 Hz \u2014 then listen.\n)";
        return R"({"output":[{"type":"message","text":"Signed in as eyJhbGciOiJIUzI1NiJ9.)" +
               std::string(600, 'k') + R"(.sig\u002d_. )" + text + R"("}]})";
    }();
    return body;
}

// Logs the reply trace of `body` once per iteration; argument 0: without tokens, 1: with `tokens`.
void logReplies(benchmark::State& state, const std::string& body, int status,
                const std::vector<std::string>& tokens) {
    const std::vector<std::string> sent = state.range(0) ? tokens : std::vector<std::string>{};
    for (auto _ : state) {
        auto entry = APITraceLogger::responseEntry("API Proxy", "https://backend.example/api/ai/chat", status,
                                                   &body, sent);
        benchmark::DoNotOptimize(entry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The call's two tokens.
void BM_ReplyTrace8MB(benchmark::State& state) {
    logReplies(state, reply(), 200, {token(), "refresh-token-1"});
}
BENCHMARK(BM_ReplyTrace8MB)->ArgName("tokens")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const std::string& backslashPage() {
    static const std::string body = [] {
        std::string text;
        while (text.size() < (8u << 20)) text += "\\x";
        return text;
    }();
    return body;
}

// A 1 KB access token and a refresh token.
void BM_BackslashReplyTrace8MB(benchmark::State& state) {
    const std::string kilobyteToken = "eyJhbGciOiJIUzI1NiJ9." + std::string(997, 'k') + ".sig-_";
    logReplies(state, backslashPage(), 502, {kilobyteToken, "refresh-token-1"});
}
BENCHMARK(BM_BackslashReplyTrace8MB)->ArgName("tokens")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
