#include "ui/MessageMarkdown.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include "base/Text.hpp"
#include "ui/NextOccurrence.hpp"

namespace velmora {

namespace {

constexpr std::string_view kLiveAnalysisMarker = "[INTERNAL \xE2\x80\x94 Velmora plugin stream";
constexpr std::string_view kSnapshotMarker = "[Analysis snapshot at this message]";
constexpr std::string_view kBoldMarker = "**";
constexpr std::string_view kCodeMarker = "`";

// The code point at a byte position (invalid bytes read as U+FFFD), and its length in bytes.
utf8proc_int32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(n);
    return cp;
}

bool isNumericCodePoint(utf8proc_int32_t cp) {
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
           category == UTF8PROC_CATEGORY_NO;
}

// Unicode White_Space, line breaks included.
bool isWhiteSpaceCodePoint(utf8proc_int32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    if (cp == 0x85) return true;
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

bool isLineBreakAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto cp = codePointAt(s, i, length);
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Trims line breaks (never spaces) from both ends.
std::string_view trimLineBreaks(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty() && isLineBreakAt(s, 0, length)) s.remove_prefix(length);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isLineBreakAt(s, start, length) || start + length != s.size()) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Bracketed tags of tracks and tools ("[Track: Bass]"), which the model writes for itself.
const RE2& tagPattern() {
    static const RE2 pattern(R"(\[[A-Za-z]+:[^\]]*\])");
    return pattern;
}

MarkdownBlockType classify(std::string_view line) {
    if (text::startsWith(line, "### ") || text::startsWith(line, "## ") || text::startsWith(line, "# "))
        return MarkdownBlockType::heading;
    if (text::startsWith(line, "- ") || text::startsWith(line, "* ")) return MarkdownBlockType::bullet;
    if (MessageMarkdown::startsWithOrderedList(line)) return MarkdownBlockType::numbered;
    return MarkdownBlockType::paragraph;
}

void appendRun(StyledRuns& runs, RunStyle style, std::string_view text) {
    if (text.empty()) return;
    // Neighbouring plain runs are one run: an unmatched marker does not split the text around it.
    if (style == RunStyle::plain && !runs.empty() && runs.back().style == RunStyle::plain) {
        runs.back().text.append(text);
        return;
    }
    runs.push_back({style, std::string(text), {}});
}

}  // namespace

std::string MessageMarkdown::withoutAnalysisBlock(std::string_view text) {
    auto at = text.find(kLiveAnalysisMarker);
    if (at == std::string_view::npos) at = text.find(kSnapshotMarker);
    if (at == std::string_view::npos) return std::string(text);
    // Back over the line breaks and the rule that separate the block from the user's words. A
    // carriage-return-line-feed pair is one character that is neither, so the walk stops at it.
    while (at > 0) {
        const char c = text[at - 1];
        if (c == '-' || c == '\r') {
            --at;
        } else if (c == '\n') {
            if (at >= 2 && text[at - 2] == '\r') break;
            --at;
        } else {
            break;
        }
    }
    return text::trim(text.substr(0, at));
}

std::vector<MarkdownBlock> MessageMarkdown::parseBlocks(std::string_view input, bool isUserMessage) {
    std::string text = text::sanitizeUtf8(input);
    if (isUserMessage) text = withoutAnalysisBlock(text);
    text = text::replaceAll(text::replaceAll(text, "\r\n", "\n"), "\r", "\n");

    std::vector<MarkdownBlock> blocks;
    std::vector<std::string_view> codeLines;
    bool inCode = false;
    const auto joinCode = [&codeLines] {
        std::string joined;
        for (std::size_t i = 0; i < codeLines.size(); ++i) {
            if (i > 0) joined.push_back('\n');
            joined.append(codeLines[i]);
        }
        codeLines.clear();
        return joined;
    };

    std::string_view rest = trimLineBreaks(text);
    if (rest.empty()) return {};
    for (;;) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const std::string trimmed = text::trimSpaces(line);
        if (text::startsWith(trimmed, "```")) {
            if (inCode) blocks.push_back({MarkdownBlockType::code, joinCode()});
            inCode = !inCode;
        } else if (inCode) {
            codeLines.push_back(line);
        } else if (trimmed.empty()) {
            if (blocks.empty() || blocks.back().type != MarkdownBlockType::spacer)
                blocks.push_back({MarkdownBlockType::spacer, {}});
        } else {
            std::string cleaned = trimmed;
            RE2::GlobalReplace(&cleaned, tagPattern(), "");
            cleaned = text::trimSpaces(cleaned);
            if (!cleaned.empty()) {
                const auto type = classify(cleaned);
                blocks.push_back({type, normalizeText(type, cleaned)});
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (inCode && !codeLines.empty()) blocks.push_back({MarkdownBlockType::code, joinCode()});

    std::size_t first = 0;
    while (first < blocks.size() && blocks[first].type == MarkdownBlockType::spacer) ++first;
    std::size_t last = blocks.size();
    while (last > first && blocks[last - 1].type == MarkdownBlockType::spacer) --last;
    return {std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(first)),
            std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(last))};
}

std::string MessageMarkdown::normalizeText(MarkdownBlockType type, std::string_view line) {
    switch (type) {
        case MarkdownBlockType::heading: {
            std::string out =
                text::replaceAll(text::replaceAll(text::replaceAll(line, "**", ""), "__", ""), "`", "");
            for (std::string_view marker : {"### ", "## ", "# "}) {
                if (text::startsWith(out, marker)) return out.substr(marker.size());
            }
            return out;
        }
        case MarkdownBlockType::bullet:
            return text::trimSpaces(line.substr(std::min<std::size_t>(2, line.size())));
        case MarkdownBlockType::paragraph:
        case MarkdownBlockType::numbered:
            if (text::startsWith(line, "> ")) return text::trimSpaces(line.substr(2));
            return std::string(line);
        case MarkdownBlockType::code:
        case MarkdownBlockType::spacer:
            break;
    }
    return std::string(line);
}

bool MessageMarkdown::startsWithOrderedList(std::string_view line) {
    const auto dot = line.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // Every character before the full stop is numeric: its first code point is a number, and the
    // marks that may follow it in the same character are not.
    for (const auto& character : text::graphemes(line.substr(0, dot))) {
        std::size_t length = 0;
        if (!isNumericCodePoint(codePointAt(character, 0, length))) return false;
    }
    if (dot + 1 >= line.size()) return false;
    std::size_t length = 0;
    return isWhiteSpaceCodePoint(codePointAt(line, dot + 1, length));
}

StyledRuns MessageMarkdown::renderMarkdownText(std::string_view text) {
    StyledRuns runs;
    NextOccurrence bold(text, literalMarker(kBoldMarker));
    NextOccurrence code(text, literalMarker(kCodeMarker));
    std::size_t at = 0;
    while (at < text.size()) {
        const auto boldAt = bold.from(at);
        const auto codeAt = code.from(at);
        if (boldAt == std::string_view::npos && codeAt == std::string_view::npos) break;
        const bool isCode = codeAt < boldAt;
        const auto open = isCode ? codeAt : boldAt;
        const auto marker = isCode ? kCodeMarker : kBoldMarker;
        appendRun(runs, RunStyle::plain, text.substr(at, open - at));
        const auto contentStart = open + marker.size();
        const auto close = isCode ? code.from(contentStart) : bold.from(contentStart);
        if (close == std::string_view::npos) {
            appendRun(runs, RunStyle::plain, marker);
            at = contentStart;
            continue;
        }
        appendRun(runs, isCode ? RunStyle::code : RunStyle::bold,
                  text.substr(contentStart, close - contentStart));
        at = close + marker.size();
    }
    appendRun(runs, RunStyle::plain, text.substr(std::min(at, text.size())));
    return runs;
}

double MessageMarkdown::topPadding(std::size_t index, const std::vector<MarkdownBlock>& blocks) {
    if (index == 0 || index >= blocks.size()) return 0;
    const auto type = blocks[index].type;
    const auto previous = blocks[index - 1].type;
    const auto isListItem = [](MarkdownBlockType t) {
        return t == MarkdownBlockType::bullet || t == MarkdownBlockType::numbered;
    };
    if (type == MarkdownBlockType::spacer) return 0;
    if (isListItem(previous)) return isListItem(type) ? 2 : 10;
    if (previous == MarkdownBlockType::spacer) return 8;
    return 10;
}

}  // namespace velmora
