// Feeds arbitrary bytes to the plug-in post reader and checks what it gives back can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/DidadiradRequestDecoding.hpp"
#include "base/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    // The view borrows the fuzzer's buffer for its exact size, with no terminating zero.
    std::string_view body(reinterpret_cast<const char*>(data), size);
    AnalysisUpdate update = DidadiradRequestDecoding::decodeAnalysisUpdate(body);
    for (const auto* name : {&update.instanceID, &update.trackName, &update.pluginVersion}) {
        // An absent name passes. One that is present must be valid UTF-8, and its size is counted
        // in bytes: a limit of 100 would let 6,400 bytes through.
        if (*name && (!text::isValidUtf8(**name) ||
                      (*name)->size() > DidadiradRequestDecoding::kMaxNameCharacters * 64))
            std::abort();
    }
    if (update.audioAnalysis) {
        auto encoded = update.audioAnalysis->encode();
        // What the reader accepted has to survive being encoded and decoded again; the abort is
        // what reports a failure to the fuzzer.
        if (!AudioAnalysisSummary::decode(encoded)) std::abort();
    }
    if (update.barAnalysisMap)
        for (const auto& bar : *update.barAnalysisMap)
            if (!BarAnalysisEntry::decode(bar.encode())) std::abort();
    return 0;
}
