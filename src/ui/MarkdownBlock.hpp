#pragma once

#include <string>

namespace velmora {

// The kinds of block a chat message is split into, in drawing order of the bubble's rules.
enum class MarkdownBlockType { paragraph, heading, bullet, numbered, code, spacer };

// One parsed block of a chat message: its kind and its text without the block marker (empty for a
// spacer).
struct MarkdownBlock {
    MarkdownBlockType type = MarkdownBlockType::paragraph;
    std::string text;

    bool operator==(const MarkdownBlock&) const = default;
};

}  // namespace velmora
