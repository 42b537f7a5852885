#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The one rule for addresses that text from the model may open: an absolute http or https address
// with a host, and nothing else (no file, script, custom-scheme or host-less address).
struct WebLink {
    // The address to open, as written, when the rule lets it through.
    static std::optional<std::string> openableAddress(std::string_view text);
};

// What choosing a quick reply does: open its web address, or send its label as the user's message.
struct QuickReplyChoice {
    enum class Kind { openAddress, sendLabel };

    // Rows shown and reachable by keyboard: the first four options.
    static constexpr int kMaxShownOptions = 4;

    Kind kind = Kind::sendLabel;
    std::string text;  // the address to open, or the label to send

    bool operator==(const QuickReplyChoice&) const = default;

    // An option with an address the link rule refuses sends its label, as one without an address.
    static QuickReplyChoice forOption(std::string_view label, const std::optional<std::string>& url);
    // How many of `optionCount` options are shown.
    static int shownCount(long long optionCount);
};

}  // namespace velmora
