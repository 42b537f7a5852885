/*
 * Checks how marked-up text becomes styled runs, how runs become rich text, and which addresses a
 * link or quick reply may open. Small builders make the expected runs, which are compared as whole
 * lists with the parser's result. Parser and writer meet in the refused-address test, where the
 * parsed runs are written out to show that no anchor tag appears. The checks compare plain values,
 * so the tests depend on no shared state or order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ui/InlineMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

// Stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of
// its argument; it must be visible before the first comparison that may print a run.
void PrintTo(const StyledRun& run, std::ostream* os);

namespace {

StyledRun plain(std::string s) {
    return {RunStyle::plain, std::move(s), {}};
}
StyledRun bold(std::string s) {
    return {RunStyle::bold, std::move(s), {}};
}
StyledRun italic(std::string s) {
    return {RunStyle::italic, std::move(s), {}};
}
StyledRun code(std::string s) {
    return {RunStyle::code, std::move(s), {}};
}
// The only builder that fills the third member, the address; the others leave it empty.
StyledRun link(std::string s, std::string href) {
    return {RunStyle::link, std::move(s), std::move(href)};
}

TEST(InlineMarkdown, NoteSpans) {
    struct Case {
        std::string text;
        StyledRuns runs;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"Cut **3 dB** at 300 Hz", {plain("Cut "), bold("3 dB"), plain(" at 300 Hz")}},
        {"__strong__ and _soft_ and *soft*",
         {bold("strong"), plain(" and "), italic("soft"), plain(" and "), italic("soft")}},
        {"set `low_cut` to 80", {plain("set "), code("low_cut"), plain(" to 80")}},
        // Underscores inside words and lone markers stay literal.
        {"low_cut and high_cut", {plain("low_cut and high_cut")}},
        {"2 * 3 * 4", {plain("2 * 3 * 4")}},
        {"**unclosed and *x*", {plain("**unclosed and "), italic("x")}},
        {"*a* **b** ***", {italic("a"), plain(" "), bold("b"), plain(" ***")}},
        // Block syntax stays literal; white space stays as written.
        {"# not a heading\n- nor a list  ", {plain("# not a heading\n- nor a list  ")}},
        {"see [the manual](https://example.com/eq?a=1) now",
         {plain("see "), link("the manual", "https://example.com/eq?a=1"), plain(" now")}},
        {"[no link] (here)", {plain("[no link] (here)")}},
    };
    for (const auto& c : cases) {
        // The merge is applied to the expected runs, not to the parser's result, so the parser
        // itself must return unstyled text in one piece: "2 * 3 * 4" has to come back as a single
        // run, not split at its asterisks.
        StyledRuns merged;
        // Neighbouring plain runs count as one text.
        for (const auto& run : c.runs) {
            // The empty test comes first because back() on an empty vector is undefined.
            if (!merged.empty() && run.style == RunStyle::plain && merged.back().style == RunStyle::plain)
                merged.back().text += run.text;
            else
                merged.push_back(run);
        }
        EXPECT_EQ(InlineMarkdown::parse(c.text), merged) << c.text;
    }
}

// A link opens only an http or https address with a host; any other keeps its label as plain text.
TEST(InlineMarkdown, LinksOnlyToWebAddressesWithAHost) {
    for (const char* refused :
         {"javascript:alert`1`", "file:///etc/passwd", "mailto:a@b.example", "https://", "http:/host",
          "https:///path", "ftp://example.com", "x-apple.systempreferences:com.apple",
          "https://user@evil.example", "https://exa mple.com", "//example.com", "example.com"}) {
        const std::string text = std::string("[label](") + refused + ")";
        EXPECT_EQ(InlineMarkdown::parse(text), (StyledRuns{plain("label")})) << text;
        EXPECT_EQ(StyledRunMarkup::toRichText(InlineMarkdown::parse(text)).find("<a "), std::string::npos);
    }
    // The scheme matches in any letter case, and the address is kept exactly as written, capitals
    // and port included.
    EXPECT_EQ(InlineMarkdown::parse("[docs](HTTP://Example.com:8080/a)"),
              (StyledRuns{link("docs", "HTTP://Example.com:8080/a")}));
}

TEST(WebLink, OpenableAddressesAndQuickReplies) {
    // An accepted address comes back unchanged, whether its host is a name, an IPv4 address or a
    // bracketed IPv6 one.
    for (const char* ok :
         {"https://example.com", "http://127.0.0.1:8080/x", "https://[::1]/", "https://a.b/c?d#e"})
        EXPECT_EQ(WebLink::openableAddress(ok), std::optional<std::string>(ok)) << ok;
    for (const char* refused : {"", "javascript:alert(1)", "file:///tmp/x", "https://", "data:text/html,x",
                                "https://a.b/\n", "velmora://open", "https://u:p@a.b/"})
        EXPECT_FALSE(WebLink::openableAddress(refused)) << refused;

    using Kind = QuickReplyChoice::Kind;
    EXPECT_EQ(QuickReplyChoice::forOption("Open guide", std::string("https://example.com/guide")),
              (QuickReplyChoice{Kind::openAddress, "https://example.com/guide"}));
    // No address, or one the rule refuses: the label is sent as the user's answer.
    EXPECT_EQ(QuickReplyChoice::forOption("Yes", std::nullopt), (QuickReplyChoice{Kind::sendLabel, "Yes"}));
    EXPECT_EQ(QuickReplyChoice::forOption("Run it", std::string("file:///bin/sh")),
              (QuickReplyChoice{Kind::sendLabel, "Run it"}));
    EXPECT_EQ(QuickReplyChoice::forOption("Bad", std::string("not a url")),
              (QuickReplyChoice{Kind::sendLabel, "Bad"}));

    // The count is held between 0 and 4, so 6 options show 4 and a negative count shows none.
    EXPECT_EQ(QuickReplyChoice::shownCount(0), 0);
    EXPECT_EQ(QuickReplyChoice::shownCount(3), 3);
    EXPECT_EQ(QuickReplyChoice::shownCount(6), 4);
    EXPECT_EQ(QuickReplyChoice::shownCount(-2), 0);
}

TEST(StyledRunMarkup, WritesOnlyItsOwnTags) {
    // Spreads the five characters that need escaping over the run styles and the link's address.
    const StyledRuns runs = {plain("a<b"), bold("\"q\""), italic("i&"), code("c>"),
                             link("l'", "https://e.example/?a=1&b=\"2\"")};
    // The ampersand must be escaped once, before the others: done afterwards, it would turn "&lt;"
    // into "&amp;lt;". The colour applies to the code run alone.
    EXPECT_EQ(StyledRunMarkup::toRichText(runs, "#5ac8fa"),
              "<span style=\"white-space:pre-wrap\">a&lt;b<b>&quot;q&quot;</b><i>i&amp;</i>"
              "<code><font color=\"#5ac8fa\">c&gt;</font></code>"
              "<a href=\"https://e.example/?a=1&amp;b=&quot;2&quot;\">l&#39;</a></span>");
    // A colour that is not a colour is left out rather than written into the markup.
    EXPECT_EQ(StyledRunMarkup::toRichText({code("x")}, "red\" onclick=\"x"),
              "<span style=\"white-space:pre-wrap\"><code>x</code></span>");
    // A link run without a checked address is its text.
    EXPECT_EQ(StyledRunMarkup::toRichText({link("t", "")}), "<span style=\"white-space:pre-wrap\">t</span>");
}

}  // namespace
}  // namespace velmora
