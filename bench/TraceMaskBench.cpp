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

// Argument 0: without tokens; 1: with the call's two tokens.
void BM_ReplyTrace8MB(benchmark::State& state) {
    const std::vector<std::string> tokens =
        state.range(0) ? std::vector<std::string>{token(), "refresh-token-1"} : std::vector<std::string>{};
    const std::string& body = reply();
    for (auto _ : state) {
        auto entry = APITraceLogger::responseEntry("API Proxy", "https://backend.example/api/ai/chat", 200,
                                                   &body, tokens);
        benchmark::DoNotOptimize(entry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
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

// Argument 0: without tokens; 1: with a 1 KB access token and a refresh token.
void BM_BackslashReplyTrace8MB(benchmark::State& state) {
    const std::string kilobyteToken = "eyJhbGciOiJIUzI1NiJ9." + std::string(997, 'k') + ".sig-_";
    const std::vector<std::string> tokens = state.range(0)
                                                ? std::vector<std::string>{kilobyteToken, "refresh-token-1"}
                                                : std::vector<std::string>{};
    const std::string& body = backslashPage();
    for (auto _ : state) {
        auto entry = APITraceLogger::responseEntry("API Proxy", "https://backend.example/api/ai/chat", 502,
                                                   &body, tokens);
        benchmark::DoNotOptimize(entry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BackslashReplyTrace8MB)->ArgName("tokens")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
