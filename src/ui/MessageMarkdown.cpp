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

// Trims line breaks (never spaces) from the end.
std::string_view trimTrailingLineBreaks(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isLineBreakAt(s, start, length) || start + length != s.size()) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Trims line breaks (never spaces) from both ends.
std::string_view trimLineBreaks(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty() && isLineBreakAt(s, 0, length)) s.remove_prefix(length);
    return trimTrailingLineBreaks(s);
}

bool isBlankCodePoint(utf8proc_int32_t cp) {
    return cp == 0x09 || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// Whether a blank (a space separator or a tab) starts at a byte position, and its length.
bool isBlankAt(std::string_view s, std::size_t i, std::size_t& length) {
    return isBlankCodePoint(codePointAt(s, i, length));
}

// The text without the blanks at its end.
std::string trimTrailingSpaces(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t i = 0, length = 0; i < s.size(); i += length)
        if (!isBlankAt(s, i, length)) end = i + length;
    return std::string(s.substr(0, end));
}

// Where the first character that is not a blank starts at or after `from`, or npos.
std::size_t firstShownAfter(std::string_view s, std::size_t from) {
    for (std::size_t i = from, length = 0; i < s.size(); i += length)
        if (!isBlankAt(s, i, length)) return i;
    return std::string_view::npos;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBracketedTag(R"(\[[A-Za-z]+:[^\]]*\])");
}  // namespace

// Bracketed tags of tracks and tools ("[Track: Bass]"), which the model writes for itself.
const RE2& tagPattern() {
    return kBracketedTag;
}

MarkdownBlockType classify(std::string_view line) {
    if (text::startsWithCharacters(line, "### ") || text::startsWithCharacters(line, "## ") ||
        text::startsWithCharacters(line, "# "))
        return MarkdownBlockType::heading;
    if (text::startsWithCharacters(line, "- ") || text::startsWithCharacters(line, "* "))
        return MarkdownBlockType::bullet;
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

bool MarkdownLine::isFence(std::string_view line) {
    return text::startsWithCharacters(text::trimSpaces(line), "```");
}

MarkdownLine MarkdownLine::read(std::string_view line) {
    const std::string trimmed = text::trimSpaces(line);
    if (text::startsWithCharacters(trimmed, "```")) return {Kind::fence, std::nullopt};
    if (trimmed.empty()) return {Kind::blank, std::nullopt};
    std::string cleaned = trimmed;
    RE2::GlobalReplace(&cleaned, tagPattern(), "");
    cleaned = text::trimSpaces(cleaned);
    if (cleaned.empty()) return {Kind::content, std::nullopt};
    const auto type = classify(cleaned);
    return {Kind::content, MarkdownBlock{type, MessageMarkdown::normalizeText(type, cleaned)}};
}

void MarkdownLineReader::addLine(std::string_view line) {
    if (inCode_) {
        if (MarkdownLine::isFence(line)) {
            blocks_.push_back({MarkdownBlockType::code, std::move(codeText_)});
            codeText_.clear();
            codeLines_ = 0;
            inCode_ = false;
            return;
        }
        if (codeLines_ > 0) codeText_.push_back('\n');
        codeText_.append(line);
        ++codeLines_;
        return;
    }
    auto read = MarkdownLine::read(line);
    switch (read.kind) {
        case MarkdownLine::Kind::fence:
            inCode_ = true;
            break;
        case MarkdownLine::Kind::blank:
            if (!blocks_.empty() && blocks_.back().type != MarkdownBlockType::spacer)
                blocks_.push_back({MarkdownBlockType::spacer, {}});
            break;
        case MarkdownLine::Kind::content:
            if (read.block) blocks_.push_back(std::move(*read.block));
            break;
    }
}

std::vector<MarkdownBlock> MarkdownLineReader::finish() && {
    // An unclosed fence keeps what it holds.
    if (inCode_ && codeLines_ > 0) blocks_.push_back({MarkdownBlockType::code, std::move(codeText_)});
    while (!blocks_.empty() && blocks_.back().type == MarkdownBlockType::spacer) blocks_.pop_back();
    return std::move(blocks_);
}

std::vector<MarkdownBlock> MessageMarkdown::parseBlocks(std::string_view input, bool isUserMessage) {
    std::string text = text::sanitizeUtf8(input);
    if (isUserMessage) text = withoutAnalysisBlock(text);
    text = text::replaceAll(text::replaceAll(text, "\r\n", "\n"), "\r", "\n");

    std::string_view rest = trimLineBreaks(text);
    if (rest.empty()) return {};
    MarkdownLineReader reader;
    for (;;) {
        const auto end = rest.find('\n');
        reader.addLine(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::move(reader).finish();
}

void MessageBlockStream::append(std::string_view added) {
    const std::size_t from = text_.size();
    text_ += text::sanitizeUtf8(added);
    for (std::size_t i = from; i < text_.size();) {
        std::size_t length = 0;
        if (!isLineBreakAt(text_, i, length)) contentEnd_ = i + length;
        i += length;
    }
    if (!started_) {
        std::size_t length = 0;
        while (read_ < text_.size() && isLineBreakAt(text_, read_, length)) read_ += length;
        started_ = read_ < text_.size();
    }
}

void MessageBlockStream::reserve(std::size_t bytes) {
    expected_ = bytes;
    text_.reserve(bytes);
}

bool MessageBlockStream::nextLine(std::size_t& end, std::size_t& next) const {
    if (!started_ || read_ >= contentEnd_) return false;
    // A line is read once something other than a line break follows it: until then the end of the
    // text may still be trimmed into it. The text after the unread line's start is searched for
    // its end only once: a long line that grows is not searched again from its start.
    searched_ = std::max(searched_, read_);
    end = text_.find_first_of("\r\n", searched_);
    searched_ = end == std::string::npos ? text_.size() : end;
    if (end == std::string::npos || end >= contentEnd_) return false;
    next = end + 1;
    if (text_[end] == '\r' && next < text_.size() && text_[next] == '\n') ++next;
    return true;
}

bool MessageBlockStream::hasUnreadLines() const {
    std::size_t end = 0;
    std::size_t next = 0;
    return nextLine(end, next);
}

bool MessageBlockStream::readLines(std::size_t budget) {
    std::size_t end = 0;
    std::size_t next = 0;
    std::size_t done = 0;
    while (nextLine(end, next)) {
        if (done > 0 && done + (next - read_) > budget) return true;
        reader_.addLine(std::string_view(text_).substr(read_, end - read_));
        done += next - read_;
        read_ = next;
    }
    return false;
}

MessageBlockStream::Tail MessageBlockStream::tail(std::size_t textUpTo, std::size_t budget) {
    const auto& read = reader_.blocks();
    Tail out;
    out.kept = read.size();
    lineBehind_ = false;
    if (advanceLine(budget)) {
        GrowingBlock growing;
        growing.line = line_.id;
        growing.type = line_.type;
        growing.fixedRuns = &line_.runs;
        growing.fixedShown = &line_.shown;
        if (lineBehind_) {
            growing.partial = true;
            out.growing = std::move(growing);
            return out;
        }
        // The rest of the block's text as it stands: what is not styled for good, then the tag
        // still open at the end (it shows as written), without blanks at the end.
        const std::string_view cleaned = line_.cleaned;
        std::string rest(cleaned.substr(line_.textStart + line_.runsEnd));
        rest.append(std::string_view(text_).substr(line_.scanned, contentEnd_ - line_.scanned));
        rest = trimTrailingSpaces(rest);
        growing.moreRuns = MessageMarkdown::renderMarkdownText(rest);
        std::size_t shows = line_.shown.size();
        for (const auto& run : growing.moreRuns) shows += run.text.size();
        if (shows <= textUpTo)
            growing.text = std::string(cleaned.substr(line_.textStart, line_.runsEnd)) + rest;
        out.growing = std::move(growing);
        return out;
    }
    if (started_) {
        std::string rest = text::replaceAll(
            text::replaceAll(std::string_view(text_).substr(std::min(read_, text_.size())), "\r\n", "\n"),
            "\r", "\n");
        // Only the end of the whole text is trimmed; the start of the rest is a line's start.
        const std::string_view lines = trimTrailingLineBreaks(rest);
        // The reader's state carried on over the rest, as `MarkdownLineReader::addLine` would.
        bool inCode = reader_.inCode();
        std::size_t codeLines = reader_.codeLineCount();
        std::string codeText;
        auto lastIsSpacer = [&] {
            if (!out.blocks.empty()) return out.blocks.back().type == MarkdownBlockType::spacer;
            return !read.empty() && read.back().type == MarkdownBlockType::spacer;
        };
        auto isEmpty = [&] { return out.blocks.empty() && read.empty(); };
        auto addCode = [&] {
            out.blocks.push_back({MarkdownBlockType::code, reader_.codeText() + codeText});
            codeText.clear();
            codeLines = 0;
        };
        bool firstCodeBlock = true;
        std::string_view remaining = lines;
        while (!lines.empty()) {
            const auto end = remaining.find('\n');
            const std::string_view line = remaining.substr(0, end);
            if (inCode) {
                if (MarkdownLine::isFence(line)) {
                    if (firstCodeBlock) {
                        addCode();
                    } else {
                        out.blocks.push_back({MarkdownBlockType::code, codeText});
                        codeText.clear();
                        codeLines = 0;
                    }
                    firstCodeBlock = false;
                    inCode = false;
                } else {
                    if (codeLines > 0) codeText.push_back('\n');
                    codeText.append(line);
                    ++codeLines;
                }
            } else {
                auto lineRead = MarkdownLine::read(line);
                if (lineRead.kind == MarkdownLine::Kind::fence) {
                    inCode = true;
                    firstCodeBlock = false;
                } else if (lineRead.kind == MarkdownLine::Kind::blank) {
                    if (!isEmpty() && !lastIsSpacer()) out.blocks.push_back({MarkdownBlockType::spacer, {}});
                } else if (lineRead.block) {
                    out.blocks.push_back(std::move(*lineRead.block));
                }
            }
            if (end == std::string_view::npos) break;
            remaining.remove_prefix(end + 1);
        }
        if (inCode && codeLines > 0) {
            if (firstCodeBlock)
                addCode();
            else
                out.blocks.push_back({MarkdownBlockType::code, std::move(codeText)});
        }
    }
    while (!out.blocks.empty() && out.blocks.back().type == MarkdownBlockType::spacer) out.blocks.pop_back();
    if (out.blocks.empty() && !out.growing)
        while (out.kept > 0 && read[out.kept - 1].type == MarkdownBlockType::spacer) --out.kept;
    return out;
}

namespace {

enum class TagMatch { complete, failed, open };

// Whether the tag pattern matches at the bracket at `at` of `text` (read up to `end`), does not, or
// cannot tell yet; `length` is the match's length when complete.
TagMatch tagAt(std::string_view text, std::size_t at, std::size_t end, std::size_t& length) {
    std::size_t i = at + 1;
    while (i < end && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
    if (i == end) return TagMatch::open;
    if (i == at + 1 || text[i] != ':') return TagMatch::failed;
    const auto close = text.substr(0, end).find(']', i + 1);
    if (close == std::string_view::npos) return TagMatch::open;
    length = close + 1 - at;
    return TagMatch::complete;
}

void appendStyled(StyledRuns& runs, std::string& shown, RunStyle style, std::string_view text) {
    if (text.empty()) return;
    shown.append(text);
    if (style == RunStyle::plain && !runs.empty() && runs.back().style == RunStyle::plain) {
        runs.back().text.append(text);
        return;
    }
    runs.push_back({style, std::string(text), {}});
}

}  // namespace

bool MessageBlockStream::advanceLine(std::size_t budget) {
    if (!started_ || reader_.inCode() || read_ >= contentEnd_ || contentEnd_ - read_ < kGrowingLineLength)
        return false;
    const std::string_view text = text_;
    const std::size_t end = contentEnd_;
    if (line_.start != read_) {
        line_ = LineProgress{};
        line_.id = ++lines_;
        line_.start = line_.scanned = read_;
        // The line may run to the end of the text: room for that much (not touched until used).
        if (expected_ > read_) {
            const std::size_t rest = expected_ - read_;
            line_.cleaned.reserve(rest);
            line_.shown.reserve(rest);
            line_.runs.reserve(rest / 16);
        }
    }
    auto& line = line_;

    // Tags go as soon as they close; a tag still open at the end waits.
    std::size_t i = line.scanned;
    const std::size_t stop = end - i > budget ? i + budget : end;
    while (i < end) {
        if (i >= stop) {
            lineBehind_ = true;
            break;
        }
        std::size_t length = 1;
        if (text[i] == '[') {
            const auto match = tagAt(text, i, end, length);
            if (match == TagMatch::open) break;
            if (match == TagMatch::complete) {
                i += length;
                continue;
            }
            length = 1;
        } else if (line.leading && isBlankAt(text, i, length)) {
            i += length;
            continue;
        } else {
            codePointAt(text, i, length);
        }
        line.leading = false;
        line.cleaned.append(text.substr(i, length));
        i += length;
    }
    line.scanned = i;

    const std::string_view cleaned = line.cleaned;
    if (!line.decided) {
        // The type is known once the characters that decide it are there, with something shown
        // after them (blanks at the end would go).
        if (cleaned.size() < 8) return false;
        // A line that opens a code block is known by its first shown characters, before any tag
        // goes: it is read whole (it shows nothing until a line follows it).
        const std::string_view raw = text.substr(0, end);
        const auto first = firstShownAfter(raw, line.start);
        if (first != std::string_view::npos && text::startsWithCharacters(raw.substr(first), "```")) {
            line.decided = true;
            return false;
        }
        if (text::startsWithCharacters(cleaned, "# ") || text::startsWithCharacters(cleaned, "## ") ||
            text::startsWithCharacters(cleaned, "### ")) {
            line.decided = true;  // headings are read whole
            return false;
        }
        MarkdownBlockType type = MarkdownBlockType::paragraph;
        std::size_t marker = 0;
        if (text::startsWithCharacters(cleaned, "- ") || text::startsWithCharacters(cleaned, "* ")) {
            type = MarkdownBlockType::bullet;
            marker = 2;
        } else {
            std::size_t firstLength = 0;
            // A numbered item starts with a number: its full stop and what follows it decide.
            if (isNumericCodePoint(codePointAt(cleaned, 0, firstLength))) {
                const auto dot = cleaned.find('.');
                if (dot == std::string_view::npos || dot + 1 >= cleaned.size()) return false;
                std::size_t length = 0;
                codePointAt(cleaned, dot + 1, length);
                if (firstShownAfter(cleaned, dot + 1 + length) == std::string_view::npos) return false;
                if (MessageMarkdown::startsWithOrderedList(cleaned)) type = MarkdownBlockType::numbered;
            }
            if (text::startsWithCharacters(cleaned, "> ")) marker = 2;
        }
        std::size_t start = 0;
        if (marker > 0) {
            start = firstShownAfter(cleaned, marker);
            if (start == std::string_view::npos) return false;
        }
        line.decided = true;
        line.streamable = true;
        line.type = type;
        line.textStart = start;
    }
    if (!line.streamable) return false;

    // Style the block's text for good as far as no later character can change it: up to an opening
    // marker that has no partner yet, and never the blanks at the end or a lone asterisk there.
    const std::string_view block = cleaned.substr(line.textStart);
    std::size_t stable = 0;
    for (std::size_t at = line.runsEnd, length = 0; at < block.size(); at += length)
        if (!isBlankAt(block, at, length)) stable = at + length;
    stable = std::max(stable, line.runsEnd);
    const std::string_view known = block.substr(0, stable);
    std::size_t at = line.runsEnd;
    for (;;) {
        const auto boldAt = known.find("**", at);
        const auto codeAt = known.find('`', at);
        if (boldAt == std::string_view::npos && codeAt == std::string_view::npos) {
            const std::size_t until = !known.empty() && known.back() == '*' ? known.size() - 1 : known.size();
            if (until > at)
                appendStyled(line.runs, line.shown, RunStyle::plain, known.substr(at, until - at));
            at = std::max(at, until);
            break;
        }
        const bool isCode = codeAt < boldAt;
        const std::size_t open = isCode ? codeAt : boldAt;
        const std::size_t markerLength = isCode ? 1 : 2;
        const std::size_t close = isCode ? known.find('`', open + 1) : known.find("**", open + 2);
        appendStyled(line.runs, line.shown, RunStyle::plain, known.substr(at, open - at));
        at = open;
        if (close == std::string_view::npos) break;
        appendStyled(line.runs, line.shown, isCode ? RunStyle::code : RunStyle::bold,
                     known.substr(open + markerLength, close - open - markerLength));
        at = close + markerLength;
    }
    line.runsEnd = at;
    return true;
}

std::string MessageMarkdown::normalizeText(MarkdownBlockType type, std::string_view line) {
    switch (type) {
        case MarkdownBlockType::heading: {
            std::string out =
                text::replaceAll(text::replaceAll(text::replaceAll(line, "**", ""), "__", ""), "`", "");
            for (std::string_view marker : {"### ", "## ", "# "}) {
                if (text::startsWithCharacters(out, marker)) return out.substr(marker.size());
            }
            return out;
        }
        case MarkdownBlockType::bullet:
            return text::trimSpaces(line.substr(std::min<std::size_t>(2, line.size())));
        case MarkdownBlockType::paragraph:
        case MarkdownBlockType::numbered:
            if (text::startsWithCharacters(line, "> ")) return text::trimSpaces(line.substr(2));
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
    return topPadding(blocks[index].type, &blocks[index - 1]);
}

double MessageMarkdown::topPadding(MarkdownBlockType type, const MarkdownBlock* previousBlock) {
    if (!previousBlock) return 0;
    const auto previous = previousBlock->type;
    const auto isListItem = [](MarkdownBlockType t) {
        return t == MarkdownBlockType::bullet || t == MarkdownBlockType::numbered;
    };
    if (type == MarkdownBlockType::spacer) return 0;
    if (isListItem(previous)) return isListItem(type) ? 2 : 10;
    if (previous == MarkdownBlockType::spacer) return 8;
    return 10;
}

}  // namespace velmora
