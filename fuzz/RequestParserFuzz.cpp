// Feeds arbitrary bytes to the request parser, whole and cut into reads at positions taken from the
// input, and checks that both ways agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/HTTPRequestParser.hpp"

using velmora::HTTPRequestParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    HTTPRequestParser::Limits limits{512, 4096};

    HTTPRequestParser whole(limits);
    auto wholeStatus = whole.feed(bytes);
    HTTPRequestParser pieces(limits);
    auto pieceStatus = HTTPRequestParser::Status::NeedMore;
    for (std::size_t at = 0; at < bytes.size(); at += step) pieceStatus = pieces.feed(bytes.substr(at, step));

    if (wholeStatus != pieceStatus) std::abort();
    if (wholeStatus == HTTPRequestParser::Status::Complete) {
        if (whole.request().method != pieces.request().method ||
            whole.request().path != pieces.request().path || whole.request().host != pieces.request().host ||
            whole.request().body != pieces.request().body)
            std::abort();
        if (whole.request().host) HTTPRequestParser::isLoopbackHost(*whole.request().host);
    }
    return 0;
}
