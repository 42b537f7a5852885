/*
 * Maps a quick reply to opening its address or sending its label, and limits how many options are
 * shown.
 */
#include "ui/WebLink.hpp"

#include <algorithm>

#include "base/HttpUrl.hpp"

namespace velmora {

std::optional<std::string> WebLink::openableAddress(std::string_view text) {
    const auto url = HttpUrl::parse(text);
    if (!url || url->host.empty()) return std::nullopt;
    return std::string(text);
}

QuickReplyChoice QuickReplyChoice::forOption(std::string_view label, const std::optional<std::string>& url) {
    if (url) {
        if (auto address = WebLink::openableAddress(*url)) return {Kind::openAddress, std::move(*address)};
    }
    return {Kind::sendLabel, std::string(label)};
}

// Clamping happens in long long before the narrowing, so 5,000,000,000 gives 4 instead of
// overflowing int, and -1 gives 0.
int QuickReplyChoice::shownCount(long long optionCount) {
    return static_cast<int>(std::clamp<long long>(optionCount, 0, kMaxShownOptions));
}

}  // namespace velmora
