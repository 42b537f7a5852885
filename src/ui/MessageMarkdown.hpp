#pragma once

#include <cstddef>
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
    // What a user sees of their own message: the text before the attached analysis block.
    static std::string withoutAnalysisBlock(std::string_view text);
};

}  // namespace velmora
