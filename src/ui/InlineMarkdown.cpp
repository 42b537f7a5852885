#include "ui/InlineMarkdown.hpp"

#include "base/Text.hpp"
#include "ui/NextOccurrence.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Letters and digits, counting every byte of a non-ASCII character as part of a word, so that an
// underscore inside "low_cut" or "über_gain" never opens or closes emphasis.
bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// A delimiter run of `marker` that can open a span: text follows it directly, and for underscores it
// does not sit inside a word.
auto opener(std::string_view marker) {
    return [marker](std::string_view text, std::size_t i) {
        const auto end = i + marker.size();
        if (text.substr(i, marker.size()) != marker || end >= text.size() || isBlank(text[end])) return false;
        // A single marker next to another of its kind belongs to a double one, matched or not.
        if (marker.size() == 1 && (text[end] == marker[0] || (i > 0 && text[i - 1] == marker[0])))
            return false;
        return marker[0] != '_' || i == 0 || !isWordByte(text[i - 1]);
    };
}

// A delimiter run of `marker` that can close a span: text precedes it directly, and for underscores
// no word goes on after it.
auto closer(std::string_view marker) {
    return [marker](std::string_view text, std::size_t i) {
        const auto end = i + marker.size();
        if (text.substr(i, marker.size()) != marker || i == 0 || isBlank(text[i - 1])) return false;
        return marker[0] != '_' || end >= text.size() || !isWordByte(text[end]);
    };
}

void appendRun(StyledRuns& runs, RunStyle style, std::string_view text, std::string href = {}) {
    if (text.empty()) return;
    if (style == RunStyle::plain && !runs.empty() && runs.back().style == RunStyle::plain) {
        runs.back().text.append(text);
        return;
    }
    runs.push_back({style, std::string(text), std::move(href)});
}

// One kind of emphasis span: its marker, its style, and where its openers and closers are.
template <class Open, class Close>
struct EmphasisKind {
    std::string_view marker;
    RunStyle style;
    Open open;
    NextOccurrence<Close> close;
};

template <class Open, class Close>
EmphasisKind<Open, Close> emphasisKind(std::string_view text, std::string_view marker, RunStyle style,
                                       Open open, Close close) {
    return {marker, style, open, NextOccurrence<Close>(text, close)};
}

}  // namespace

StyledRuns InlineMarkdown::parse(std::string_view input) {
    const std::string clean = text::sanitizeUtf8(input);
    const std::string_view text = clean;
    StyledRuns runs;

    NextOccurrence codeClose(text, literalMarker("`"));
    NextOccurrence bracketClose(text, literalMarker("]"));
    NextOccurrence parenClose(text, literalMarker(")"));
    auto strongStar = emphasisKind(text, "**", RunStyle::bold, opener("**"), closer("**"));
    auto strongUnderscore = emphasisKind(text, "__", RunStyle::bold, opener("__"), closer("__"));
    auto emphasisStar = emphasisKind(text, "*", RunStyle::italic, opener("*"), closer("*"));
    auto emphasisUnderscore = emphasisKind(text, "_", RunStyle::italic, opener("_"), closer("_"));

    std::size_t plainStart = 0;
    std::size_t i = 0;
    // Ends the plain text before a span at `i`, adds the span, and goes on after it.
    const auto addRun = [&](RunStyle style, std::string_view content, std::size_t next,
                            std::string href = {}) {
        appendRun(runs, RunStyle::plain, text.substr(plainStart, i - plainStart));
        appendRun(runs, style, content, std::move(href));
        plainStart = i = next;
    };
    const auto tryEmphasis = [&](auto& kind) {
        if (!kind.open(text, i)) return false;
        const auto contentStart = i + kind.marker.size();
        const auto end = kind.close.from(contentStart);
        if (end == std::string_view::npos) return false;
        addRun(kind.style, text.substr(contentStart, end - contentStart), end + kind.marker.size());
        return true;
    };

    while (i < text.size()) {
        const char c = text[i];
        if (c == '`') {
            const auto end = codeClose.from(i + 1);
            if (end != std::string_view::npos) {
                addRun(RunStyle::code, text.substr(i + 1, end - i - 1), end + 1);
                continue;
            }
        } else if (c == '[') {
            const auto labelEnd = bracketClose.from(i + 1);
            if (labelEnd != std::string_view::npos && labelEnd + 1 < text.size() &&
                text[labelEnd + 1] == '(') {
                const auto destinationEnd = parenClose.from(labelEnd + 2);
                if (destinationEnd != std::string_view::npos) {
                    const auto label = text.substr(i + 1, labelEnd - i - 1);
                    const auto destination = text.substr(labelEnd + 2, destinationEnd - labelEnd - 2);
                    if (auto address = WebLink::openableAddress(destination))
                        addRun(RunStyle::link, label, destinationEnd + 1, std::move(*address));
                    else
                        addRun(RunStyle::plain, label, destinationEnd + 1);
                    continue;
                }
            }
        } else if (c == '*') {
            if (tryEmphasis(strongStar) || tryEmphasis(emphasisStar)) continue;
        } else if (c == '_') {
            if (tryEmphasis(strongUnderscore) || tryEmphasis(emphasisUnderscore)) continue;
        }
        ++i;
    }
    appendRun(runs, RunStyle::plain, text.substr(plainStart));
    return runs;
}

}  // namespace velmora
