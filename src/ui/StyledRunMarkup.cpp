/*
 * Turns styled runs into one rich-text string: a span that keeps white space, with each run inside
 * it wrapped in the tag of its style. Run text and link addresses pass through the same escaping
 * step before they are joined to the tags, while the code colour is checked for its form and
 * dropped if it doesn't match.
 */
#include "ui/StyledRunMarkup.hpp"

#include <cctype>

namespace velmora {

namespace {

// Accepts "#" followed by exactly 6 or 8 hex digits, so "#FFF" and colour names are refused. An
// empty view fails the size test first, which is what makes `front()` legal here.
bool isColorText(std::string_view color) {
    if ((color.size() != 7 && color.size() != 9) || color.front() != '#') return false;
    // The cast matters: `isxdigit` has undefined behaviour for a negative `char`, which a
    // non-ASCII byte can be.
    for (char c : color.substr(1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Works in one pass over the bytes, so the "&" of an entity just written is never escaped again:
// "a<b" becomes "a&lt;b". A line break turns into a tag as well. Bytes of multi-byte UTF-8
// characters match no case and are copied as they are.
std::string StyledRunMarkup::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += "<br/>";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string StyledRunMarkup::toRichText(const StyledRuns& runs, std::string_view codeColor,
                                        std::string_view codeStyle) {
    // Rich text folds runs of blanks; the notes keep their white space as written.
    std::string out = "<span style=\"white-space:pre-wrap\">";
    // `codeStyle` goes into the attribute unescaped, so the caller must pass declarations without
    // double quotes.
    const std::string codeOpen =
        codeStyle.empty() ? std::string("<code>") : "<code style=\"" + std::string(codeStyle) + "\">";
    for (const auto& run : runs) {
        const std::string body = escape(run.text);
        switch (run.style) {
            case RunStyle::plain:
                out += body;
                break;
            case RunStyle::bold:
                out += "<b>" + body + "</b>";
                break;
            case RunStyle::italic:
                out += "<i>" + body + "</i>";
                break;
            case RunStyle::code:
                // The colour is written into an attribute without escaping, so only a value that
                // passes the check gets the font tag.
                if (isColorText(codeColor))
                    out += codeOpen + "<font color=\"" + std::string(codeColor) + "\">" + body +
                           "</font></code>";
                else
                    out += codeOpen + body + "</code>";
                break;
            case RunStyle::link:
                // A link without a checked address is shown as its text.
                if (run.href.empty())
                    out += body;
                else
                    out += "<a href=\"" + escape(run.href) + "\">" + body + "</a>";
                break;
        }
    }
    out += "</span>";
    return out;
}

}  // namespace velmora
