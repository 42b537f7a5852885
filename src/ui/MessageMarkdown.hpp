#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/MarkdownBlock.hpp"
#include "ui/StyledRun.hpp"

namespace velmora {

// Minimal Markdown for chat bubbles. Block level: paragraphs, headings, bulleted and numbered
// lists, code blocks and empty-line spacers; inline: bold and code spans. Anything else stays
// literal. All functions are linear in input length even for adversarial input.
struct MessageMarkdown {
    // Splits a message into blocks; for user messages the appended analysis block is stripped
    // first.
    static std::vector<MarkdownBlock> parseBlocks(std::string_view text, bool isUserMessage);
    // Line content after its block marker has been removed.
    static std::string normalizeText(MarkdownBlockType type, std::string_view line);
    // Whether a line starts a numbered item ("1. ", "12.\t").
    static bool startsWithOrderedList(std::string_view line);
    // Bold (two asterisks) and code (one backtick) spans; an unmatched marker stays literal.
    static StyledRuns renderMarkdownText(std::string_view text);
    // The space in points above the block at `index`.
    static double topPadding(std::size_t index, const std::vector<MarkdownBlock>& blocks);
    // The same for a block of `type` after `previous` (none for the first block).
    static double topPadding(MarkdownBlockType type, const MarkdownBlock* previous);
    // What a user sees of their own message: the text before the attached analysis block.
    static std::string withoutAnalysisBlock(std::string_view text);
};

// What one line of a message is, read outside a code block: a fence, a blank line, or content,
// which gives a block or (a line of tags only) nothing. Inside a code block only a fence counts.
struct MarkdownLine {
    enum class Kind { fence, blank, content };
    Kind kind = Kind::content;
    std::optional<MarkdownBlock> block;

    static bool isFence(std::string_view line);
    static MarkdownLine read(std::string_view line);
};

// Reads a message line by line into blocks, as `MessageMarkdown::parseBlocks` does with a whole
// text: lines are given without their line feed, after carriage returns became line feeds and the
// line breaks at the start of the text were dropped. A spacer is never the first block (one at the
// start would go anyway); the last block may be a spacer, which goes when nothing follows it.
class MarkdownLineReader {
  public:
    void addLine(std::string_view line);
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    bool inCode() const { return inCode_; }
    // The lines of the open code block, joined with line feeds, and how many there are.
    const std::string& codeText() const { return codeText_; }
    std::size_t codeLineCount() const { return codeLines_; }
    // The blocks of the text read so far, as if it ended after the last line.
    std::vector<MarkdownBlock> finish() &&;

  private:
    std::vector<MarkdownBlock> blocks_;
    bool inCode_ = false;
    std::string codeText_;
    std::size_t codeLines_ = 0;
};

// The blocks of a message that grows at its end, as a reply does while it is revealed, read as it
// grows: each finished line is read once, and only what a later character can still change (the
// unfinished last line, blank lines before it, an open code block) is read again. Its blocks are
// always those that `MessageMarkdown::parseBlocks` gives for the whole text so far (read as an
// assistant's message: nothing is cut).
class MessageBlockStream {
  public:
    // Adds text at the end.
    void append(std::string_view text);
    // About how many bytes the text will hold: room for them is made at once, for the text and for
    // a long last line read as it grows, instead of by copies as they grow (each copy takes a turn
    // as long as the text).
    void reserve(std::size_t bytes);
    // Reads finished lines, about `budget` bytes of them and at least one; true when finished lines
    // are still unread.
    bool readLines(std::size_t budget);
    bool hasUnreadLines() const;
    // The blocks of the lines read so far; none of them changes as text comes, but spacers at the
    // end may go (see `Tail::kept`).
    const std::vector<MarkdownBlock>& readBlocks() const { return reader_.blocks(); }
    // A long unfinished last line that makes a paragraph or a list item, read as it grows: what it
    // shows is `fixedShown` (styled by `fixedRuns`), which stays however the line goes on, then
    // `moreRuns`, which may change. `line` tells one growing line from the next.
    struct GrowingBlock {
        std::uint64_t line = 0;
        MarkdownBlockType type = MarkdownBlockType::paragraph;
        const StyledRuns* fixedRuns = nullptr;
        const std::string* fixedShown = nullptr;
        StyledRuns moreRuns;
        // The block's text (with its inline markers), given only when it shows little.
        std::optional<std::string> text;
        // The line is not read to its end yet: only the fixed part is given.
        bool partial = false;
    };
    // The blocks of the whole text so far, when every finished line has been read: the first `kept`
    // of `readBlocks()`, then `blocks`, then `growing` when the last line is read that way.
    struct Tail {
        std::size_t kept = 0;
        std::vector<MarkdownBlock> blocks;
        std::optional<GrowingBlock> growing;
    };
    // `textUpTo`: the growing block's text is given when it shows at most that many bytes.
    // `budget`: about how many bytes of a growing line to read on in this call.
    Tail tail(std::size_t textUpTo, std::size_t budget);
    // Whether everything the text holds has been read (the last `tail` read a growing line to its
    // end, and no finished line is unread).
    bool caughtUp() const { return !lineBehind_ && !hasUnreadLines(); }
    // Lines shorter than this are read whole at every step.
    static constexpr std::size_t kGrowingLineLength = 4096;

  private:
    // What is known for good of the unfinished last line.
    struct LineProgress {
        std::uint64_t id = 0;
        std::size_t start = std::string::npos;  // where the line starts in the text
        std::size_t scanned = 0;                // the text up to here has gone through tag removal
        bool leading = true;                    // still at the blanks and tags that start the line
        std::string cleaned;                    // the line from its first shown character, tags removed
        bool decided = false;                   // its type and where its block text starts are known
        bool streamable = false;                // false: read whole (a heading)
        MarkdownBlockType type = MarkdownBlockType::paragraph;
        std::size_t textStart = 0;  // where the block's text starts in `cleaned`
        std::size_t runsEnd = 0;    // the block text up to here is styled for good
        StyledRuns runs;
        std::string shown;
    };
    // Reads on in the unfinished last line; true when it is read as a growing block.
    bool advanceLine(std::size_t budget);

    std::string text_;
    std::size_t expected_ = 0;    // the bytes `reserve` was told of
    std::size_t read_ = 0;        // where the first unread line starts
    std::size_t contentEnd_ = 0;  // after the last character that is not a line break
    bool started_ = false;        // the line breaks at the start have been passed over
    MarkdownLineReader reader_;
    LineProgress line_;
    std::uint64_t lines_ = 0;
    bool lineBehind_ = false;
    mutable std::size_t searched_ = 0;  // no line break between `read_` and here
    // Where the next finished line that may be read ends, and where the line after it starts.
    bool nextLine(std::size_t& end, std::size_t& next) const;
};

}  // namespace velmora
