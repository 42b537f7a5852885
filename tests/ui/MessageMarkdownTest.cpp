/*
 * Checks how message text is split into blocks, how a block's text becomes styled runs, and how
 * those runs become rich-text markup. The tests chain these steps: parseBlocks gives the blocks,
 * renderMarkdownText or InlineMarkdown::parse styles the text of one, and
 * StyledRunMarkup::toRichText writes the tags. The first tests compare tables of input with exact
 * output. The later ones check properties over difficult input: no foreign tag in the markup, no
 * span left unstyled, and a cost that grows in step with the length. The tests share no state.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/Growth.hpp"
#include "ui/InlineMarkdown.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"

namespace velmora {

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload stands in the named
// namespace and not in the unnamed one below. Without it a failed comparison would not show a
// block's text in readable form.
void PrintTo(const MarkdownBlock& block, std::ostream* os) {
    *os << "{" << static_cast<int>(block.type) << ", \"" << block.text << "\"}";
}
void PrintTo(const StyledRun& run, std::ostream* os) {
    *os << "{" << static_cast<int>(run.style) << ", \"" << run.text << "\", \"" << run.href << "\"}";
}

namespace {

using T = MarkdownBlockType;

// The false says that the text is not a user's message, so an attached analysis in it would be
// kept.
std::vector<MarkdownBlock> assistant(const std::string& text) {
    return MessageMarkdown::parseBlocks(text, false);
}

TEST(MessageMarkdown, BlocksOfAssistantText) {
    struct Case {
        std::string text;
        std::vector<MarkdownBlock> blocks;
    };
    // A bullet loses its marker, while a numbered item keeps its number in the text. A number
    // counts when a full stop and then a blank follow it: "3.\tPan" is an item, "1.5 dB" and a
    // bare "1." are paragraphs. A fence that is never closed still yields code when lines follow
    // it, yet "text\n```" with nothing after the fence adds no block, whereas the closed pair
    // "```\n```" gives an empty one. A track tag alone on its line disappears; with " - cut 3 dB"
    // behind it, the rest becomes a bullet.
    const std::vector<Case> cases = {
        {"", {}},
        {"\n\n  \n\t\n", {}},
        {"#### Title", {{T::paragraph, "#### Title"}}},
        {"# **Big** `x`", {{T::heading, "Big x"}}},
        {"#  Title", {{T::heading, " Title"}}},
        {"### Low end\n## Mids", {{T::heading, "Low end"}, {T::heading, "Mids"}}},
        {"```\n```", {{T::code, ""}}},
        {"```cpp\n  int a;\n\n# not a heading [Track: x] **b**\n```",
         {{T::code, "  int a;\n\n# not a heading [Track: x] **b**"}}},
        {"text\n```\n  kept", {{T::paragraph, "text"}, {T::code, "  kept"}}},
        {"text\n```", {{T::paragraph, "text"}}},
        {"[Track: Bass]", {}},
        {"a\n[Track: Bass]\nb", {{T::paragraph, "a"}, {T::paragraph, "b"}}},
        {"[Track: Bass] - cut 3 dB", {{T::bullet, "cut 3 dB"}}},
        {"[track] stays", {{T::paragraph, "[track] stays"}}},
        {"-5 dB", {{T::paragraph, "-5 dB"}}},
        {"*word*", {{T::paragraph, "*word*"}}},
        {"**Bold** start", {{T::paragraph, "**Bold** start"}}},
        {"* star item\n-   dash item  ", {{T::bullet, "star item"}, {T::bullet, "dash item"}}},
        {"1. Cut\n12. Boost\n3.\tPan",
         {{T::numbered, "1. Cut"}, {T::numbered, "12. Boost"}, {T::numbered, "3.\tPan"}}},
        {"1.5 dB\n1.", {{T::paragraph, "1.5 dB"}, {T::paragraph, "1."}}},
        // Unicode digits are numbers too (Arabic-Indic one, full stop, space).
        {"\xD9\xA1. first", {{T::numbered, "\xD9\xA1. first"}}},
        {"> quoted  ", {{T::paragraph, "quoted"}}},
        {"\n\na\n\n\n\nb\n\n", {{T::paragraph, "a"}, {T::spacer, ""}, {T::paragraph, "b"}}},
        {"a\r\nb\rc", {{T::paragraph, "a"}, {T::paragraph, "b"}, {T::paragraph, "c"}}},
        {"  indented  ", {{T::paragraph, "indented"}}},
        // Markers are whole characters: a blank, a hash or a backtick that carries a combining mark
        // is another character.
        {"- \u0301x", {{T::paragraph, "- \u0301x"}}},
        {"# \u0301Big", {{T::paragraph, "# \u0301Big"}}},
        {"#\u0301 Big", {{T::paragraph, "#\u0301 Big"}}},
        {"> \u0301q", {{T::paragraph, "> \u0301q"}}},
        {"```\u0301\nx", {{T::paragraph, "```\u0301"}, {T::paragraph, "x"}}},
        {"- caf\u00e9", {{T::bullet, "caf\u00e9"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(assistant(c.text), c.blocks) << c.text;
}

TEST(MessageMarkdown, UserMessageLosesTheAttachedAnalysis) {
    // The bytes E2 80 94 are an em dash in UTF-8. The blank after them ends the last hex escape,
    // which would otherwise take in following hex digits.
    const std::string live = "[INTERNAL \xE2\x80\x94 Velmora plugin stream]\nBass: -14 LUFS";
    const std::string snapshot = "[Analysis snapshot at this message]\n{...}";
    // The cut reaches back past the block itself: the rule of dashes and the blank lines before it
    // go too, so a single paragraph is left and no spacer.
    EXPECT_EQ(MessageMarkdown::parseBlocks("Hello\n\n---\n" + live, true),
              (std::vector<MarkdownBlock>{{T::paragraph, "Hello"}}));
    EXPECT_EQ(MessageMarkdown::parseBlocks("Hi there\n" + snapshot, true),
              (std::vector<MarkdownBlock>{{T::paragraph, "Hi there"}}));
    // The live block wins over a snapshot written before it.
    EXPECT_EQ(MessageMarkdown::withoutAnalysisBlock("a " + snapshot + " b\n" + live), "a " + snapshot + " b");
    // A CRLF pair is one character, neither a line feed nor a carriage return: the walk stops there.
    EXPECT_EQ(MessageMarkdown::withoutAnalysisBlock("Hello--\r\n" + live), "Hello--");
    // With nothing but the separator in front of the block, the walk back reaches the start of the
    // text and an empty string remains.
    EXPECT_EQ(MessageMarkdown::withoutAnalysisBlock("---\n" + live), "");
    // An assistant text is shown whole.
    EXPECT_EQ(MessageMarkdown::parseBlocks("Hello\n" + live, false).size(), 3u);
}

TEST(MessageMarkdown, InlineBoldAndCodeSpans) {
    struct Case {
        std::string text;
        StyledRuns runs;
    };
    const auto plain = [](std::string s) { return StyledRun{RunStyle::plain, std::move(s), {}}; };
    const auto bold = [](std::string s) { return StyledRun{RunStyle::bold, std::move(s), {}}; };
    const auto code = [](std::string s) { return StyledRun{RunStyle::code, std::move(s), {}}; };
    // Whichever marker opens first decides: stars inside backticks stay text, and so do backticks
    // inside bold. A marker without a partner is kept as typed, and scanning goes on behind it, so
    // "`open **b**" still gives a bold b. "***x**" opens with its first two stars, which leaves
    // the third as part of the content "*x". The empty pair "``" yields no run at all.
    const std::vector<Case> cases = {
        {"", {}},
        {"plain", {plain("plain")}},
        {"a ** b", {plain("a ** b")}},
        {"`x` and **y**", {code("x"), plain(" and "), bold("y")}},
        {"**b `c` d**", {bold("b `c` d")}},
        {"`a **b** c`", {code("a **b** c")}},
        {"x **bold", {plain("x **bold")}},
        {"``", {}},
        {"`open **b**", {plain("`open "), bold("b")}},
        {"***x**", {bold("*x")}},
        {"<b>not</b> **&**", {plain("<b>not</b> "), bold("&")}},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageMarkdown::renderMarkdownText(c.text), c.runs) << c.text;
}

TEST(MessageMarkdown, SpaceAboveBlocks) {
    const std::vector<MarkdownBlock> blocks = {
        {T::heading, "h"}, {T::paragraph, "p"}, {T::bullet, "b"}, {T::numbered, "n"}, {T::paragraph, "p"},
        {T::spacer, ""},   {T::paragraph, "p"}, {T::bullet, "b"}, {T::spacer, ""},    {T::code, "c"}};
    // The space depends on the block and the one before it. The first block gets 0, a spacer gets
    // 0, and a block after a spacer gets 8. A list item directly after another list item gets 2,
    // here the numbered one after the bullet; the remaining pairs get 10.
    const std::vector<double> expected = {0, 10, 10, 2, 10, 0, 8, 10, 0, 8};
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(MessageMarkdown::topPadding(i, blocks), expected[i]) << i;
}

// Hostile texts come out as text: every piece escaped, nothing turned into markup.
TEST(MessageMarkdown, HostileTextRendersAsEscapedText) {
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "**<img src=x onerror=alert(1)>**",
        "`</code><a href=\"javascript:alert(1)\">`",
        "<a href='https://evil.example'>click</a>",
        "&lt;already&gt; & \"quotes\" 'single'",
        "[x](javascript:alert(1)) <iframe>",
    };
    for (const auto& text : hostile) {
        for (const auto& block : assistant(text)) {
            // Both inline readers go through the same writer, so each block is tried once as a
            // reply and once through InlineMarkdown.
            for (const auto& markup :
                 {StyledRunMarkup::toRichText(MessageMarkdown::renderMarkdownText(block.text)),
                  StyledRunMarkup::toRichText(InlineMarkdown::parse(block.text))}) {
                // Each entry starts with a raw angle bracket. Message text reaches the markup with
                // that character written as &lt;, so a hit here means that text was passed through
                // as a tag.
                for (const char* tag : {"<script", "<img", "<a ", "<iframe", "</code><a"})
                    EXPECT_EQ(markup.find(tag), std::string::npos) << text << " -> " << markup;
                // Only the writer's own tags remain once the escaped text is taken out.
                std::string stripped = markup;
                // The span tag is listed with its attribute, so its quotes are removed along with
                // it and the check for quotes below sees message text alone.
                for (const char* own : {"<span style=\"white-space:pre-wrap\">", "</span>", "<b>", "</b>",
                                        "<i>", "</i>", "<code>", "</code>", "<br/>"}) {
                    // The search starts again from the front after each erase, since erasing moves
                    // the positions behind it.
                    for (auto at = stripped.find(own); at != std::string::npos; at = stripped.find(own))
                        stripped.erase(at, std::string(own).size());
                }
                EXPECT_EQ(stripped.find('<'), std::string::npos) << markup;
                EXPECT_EQ(stripped.find('"'), std::string::npos) << markup;
            }
        }
    }
    // One character of each kind is covered: both angle brackets, both quotes, the ampersand and a
    // line feed, which becomes a break tag.
    EXPECT_EQ(StyledRunMarkup::escape("<a href=\"x\">&'\n"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;<br/>");
}

// However many spans a line holds, each is styled: 5,000 bold spans, in a reply and in a note.
TEST(MessageMarkdown, EverySpanOfAVeryLongLineIsStyled) {
    constexpr std::size_t kSpans = 5000;
    std::string text;
    // Each span is followed by a blank, so bold and plain runs alternate and the last run is a
    // plain blank.
    for (std::size_t i = 0; i < kSpans; ++i) text += "**b" + std::to_string(i) + "** ";
    const auto count = [](const StyledRuns& runs, RunStyle style) {
        std::size_t n = 0;
        // The comparison adds 1 for a run of the wanted style and 0 for another.
        for (const auto& run : runs) n += run.style == style;
        return n;
    };
    const auto reply = MessageMarkdown::renderMarkdownText(text);
    EXPECT_EQ(count(reply, RunStyle::bold), kSpans);
    ASSERT_FALSE(reply.empty());
    // The last run is the blank after the final span, so the last bold one is second from the end;
    // numbering starts at 0, hence b4999.
    EXPECT_EQ(reply[reply.size() - 2].text, "b4999");
    EXPECT_EQ(count(InlineMarkdown::parse(text), RunStyle::bold), kSpans);

    const auto blocks = assistant(text);
    ASSERT_EQ(blocks.size(), 1u);
    const auto markup = StyledRunMarkup::toRichText(MessageMarkdown::renderMarkdownText(blocks[0].text));
    std::size_t tags = 0;
    for (auto at = markup.find("<b>"); at != std::string::npos; at = markup.find("<b>", at + 1)) ++tags;
    EXPECT_EQ(tags, kSpans);
    EXPECT_EQ(markup.find("**"), std::string::npos);
}

// Runs of markers that a naive reader rescans from every opener: a megabyte of each costs about
// sixteen times what 64 KB of it costs (a reader that rescans would take some 256 times as much).
TEST(MessageMarkdown, AdversarialMarkersParseInLinearTime) {
    constexpr std::size_t kLarge = 1 << 20;
    constexpr std::size_t kSmall = kLarge / 16;
    // Whole units are appended until the size is reached, so the result may exceed it by less than
    // one unit.
    const auto repeat = [](const std::string& unit, std::size_t size) {
        std::string out;
        while (out.size() < size) out += unit;
        return out;
    };
    // Each input is an optional opener followed by a run of one unit: one backtick that never
    // closes before a megabyte of bold markers, and the other way round.
    struct Input {
        std::string opener;
        std::string unit;
    };
    const std::vector<Input> inputs = {
        {"", "*"},       {"`", "**"},      {"**", "`a"},      {"", "`**"}, {"", "**`a"},
        {"", "**`"},     {"", "["},        {"", "[a]("},      {"", "_a"},  {"", "a_ *b "},
        {"", "**a `b "}, {"", "# **`x` "}, {"", "[Track: a"}, {"", "1."},  {"", "\n- **x\n```\n"},
        {"", "*\n"},
    };
    for (const auto& [opener, unit] : inputs) {
        const auto small = opener + repeat(unit, kSmall);
        const auto large = opener + repeat(unit, kLarge);
        // Takes one input through both routes, split into blocks first and as one unsplit text.
        // The sizes are summed and returned so that each result is used.
        const auto everything = [](const std::string& input) {
            std::size_t runs = 0;
            for (const auto& block : assistant(input))
                runs += MessageMarkdown::renderMarkdownText(block.text).size();
            runs += MessageMarkdown::renderMarkdownText(input).size();
            runs += InlineMarkdown::parse(input).size();
            return runs + StyledRunMarkup::toRichText(InlineMarkdown::parse(input)).size();
        };
        EXPECT_GT(everything(large), 0u);
        const double growth =
            testing::Growth::ratio([&] { everything(small); }, [&] { everything(large); }, 3);
        // The ratio is compared only where the helper says that timings are comparable. A linear
        // reader gives about 16 and a quadratic one about 256; 64 lies a factor of four from both,
        // which leaves room for noise in the measurement.
        if (testing::Growth::kComparable) {
            EXPECT_LT(growth, 64.0) << "opener \"" << opener << "\", unit \"" << unit << "\"";
        }
    }
}

}  // namespace
}  // namespace velmora
