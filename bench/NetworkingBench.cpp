// The backend client's own cost per request, against a bare libcurl request carrying the same bytes
// to the same zero-latency stand-in in the same run. Run: build/bench/velmora_bench
// --benchmark_filter=Backend
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "adapters/CurlHttpClient.hpp"
#include "base/Json.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace {

using namespace velmora;
using Json = nlohmann::json;

// A chat body whose bulk is one inline image, as a screenshot round sends it.
Json bodyOfSize(std::size_t bytes) {
    std::string payload(bytes, 'A');
    for (std::size_t i = 0; i < payload.size(); i += 77) payload[i] = 'z';
    return Json{{"kind", "agent"},
                {"input",
                 {{{"role", "user"},
                   {"content",
                    {{{"type", "input_text"}, {"text", "Why is the kick muddy?"}},
                     {{"type", "input_image"}, {"image_url", "data:image/png;base64," + payload}}}}}}}};
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Both benchmarks talk to their own stand-in, so each keeps one warm connection as a real client does.
struct Setup {
    explicit Setup(std::size_t bytes)
        : service(backend.chatURL(), backend.audioURL(), http),
          body(bodyOfSize(bytes)),
          wire(json::dumpCompact(body)) {
        backend.acceptToken("bench-token");
        service.setProviders({[] { return std::optional<std::string>("bench-token"); }, {}, {}});
    }
    sim::StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service;
    Json body;
    std::string wire;
};

// The floor: the same bytes posted by a bare libcurl handle, reply discarded.
void BM_BackendBareCurlFloor(benchmark::State& state) {
    Setup setup(static_cast<std::size_t>(state.range(0)));
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
    headers = curl_slist_append(headers, "Expect:");
    const std::string url = setup.backend.chatURL();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, setup.wire.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.wire.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    for (auto _ : state) {
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("bare request failed");
        setup.backend.clearRequests();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BackendBareCurlFloor)->Arg(1 << 10)->Arg(3 << 20)->Unit(benchmark::kMillisecond);

// The client: token, headers, serialising, the masked and capped trace, the exchange and the parse.
void BM_BackendClientRequest(benchmark::State& state) {
    Setup setup(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto reply = setup.service.sendRequest(setup.body);
        if (!reply.ok()) state.SkipWithError("client request failed");
        benchmark::DoNotOptimize(reply);
        setup.backend.clearRequests();
    }
}
BENCHMARK(BM_BackendClientRequest)->Arg(1 << 10)->Arg(3 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
