/*
 * Scans JSON text for where its values begin and end, and reports them as offsets into that same
 * text. `value` does the core work of finding one value's end; `members`, the list walkers and
 * `document` call it piece by piece and check the separators between pieces themselves. An `Ends`
 * handed through these calls is filled while a bracketed value is walked and later answers
 * look-ups by start offset, so it helps only when the outer value is walked before its parts.
 */
#include "conversation/JsonOutline.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Json.hpp"

namespace velmora::JsonOutline {

namespace {

// Objects and lists shorter than this are not kept in Ends: a text holds at most one kept per this
// many bytes at each level.
constexpr std::size_t kShortestKept = 4096;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// The end of the string whose opening quote is at `at`, or npos.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    const char* p = text.data() + at + 1;
    const char* end = text.data() + text.size();
    while (p < end) {
        const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (!hit) return std::string_view::npos;
        const char* quote = static_cast<const char*>(hit);
        // The quote is escaped when an odd number of backslashes stands right before it.
        std::size_t slashes = 0;
        // Counting back stops at `p`, which sits right after the opening quote or after an escaped
        // quote, so no backslash before it belongs to this run. For `\\"` the count is 2 and the
        // string ends there; for `\"` it is 1 and the search goes on.
        for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++slashes;
        if (slashes % 2 == 0) return static_cast<std::size_t>(quote + 1 - text.data());
        p = quote + 1;
    }
    return std::string_view::npos;
}

bool isScalarByte(char c) {
    return !isSpace(c) && c != ',' && c != ':' && c != ']' && c != '}' && c != '[' && c != '{' && c != '"';
}

std::optional<std::string> keyOf(std::string_view quoted) {
    // Without a backslash the key is simply the text between the quotes, so only keys with escapes
    // cost a parse.
    if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
    auto parsed = json::parse(quoted);
    if (!parsed || !parsed->is_string()) return std::nullopt;
    return parsed->get<std::string>();
}

}  // namespace

// The binary search needs `found_` sorted by `begin`. That holds because the walk appends entries
// as it moves forward and drops them only from the tail. An entry whose end is still 0 counts as
// not found, and the caller then walks the text itself.
std::optional<std::size_t> Ends::of(std::size_t begin) const {
    const auto it = std::lower_bound(found_.begin(), found_.end(), begin,
                                     [](const Range& r, std::size_t b) { return r.begin < b; });
    if (it == found_.end() || it->begin != begin || it->end == 0) return std::nullopt;
    return it->end;
}

std::optional<Range> value(std::string_view text, std::size_t at, Ends* ends) {
    at = skipSpace(text, at);
    if (at >= text.size()) return std::nullopt;
    const char first = text[at];
    if (first == '"') {
        const auto end = stringEnd(text, at);
        if (end == std::string_view::npos) return std::nullopt;
        return Range{at, end};
    }
    if (first == '{' || first == '[') {
        if (ends)
            if (const auto end = ends->of(at)) return Range{at, *end};
        // Matched without recursion, so that no depth of nesting costs the stack.
        std::string open;
        std::vector<std::size_t> kept;  // the places in `ends` of the levels open that it keeps
        // The first walk fills `ends`; later ones only read it.
        const bool keeping = ends && ends->found_.empty();
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = stringEnd(text, i);
                if (i == std::string_view::npos) return std::nullopt;
                // Steps back onto the closing quote, because the loop's own increment moves past
                // it.
                --i;
            } else if (c == '{' || c == '[') {
                if (keeping && open.size() < ends->levels_) {
                    kept.push_back(ends->found_.size());
                    // The end stays 0 until the matching bracket is reached, so a walk that fails
                    // halfway leaves its unclosed levels marked as such.
                    ends->found_.push_back(Range{i, 0});
                }
                open.push_back(c);
            } else if (c == '}' || c == ']') {
                // The closing bracket has to match the one opened last, so `[}` and a nested
                // `{[}]` both fail here.
                if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return std::nullopt;
                open.pop_back();
                if (keeping && open.size() < ends->levels_) {
                    // A short one is walked again at less cost than keeping it (with what it holds).
                    if (i + 1 - ends->found_[kept.back()].begin < kShortestKept) {
                        // Cutting back to this entry's place also removes the entries after it,
                        // which all opened inside it and are therefore shorter still. An object of
                        // 500 bytes goes this way, being under 4096.
                        ends->found_.resize(kept.back());
                    } else {
                        ends->found_[kept.back()].end = i + 1;
                    }
                    kept.pop_back();
                }
                if (open.empty()) return Range{at, i + 1};
            }
        }
        return std::nullopt;
    }
    std::size_t end = at;
    while (end < text.size() && isScalarByte(text[end])) ++end;
    // A separator or closing bracket where a value should start gives an empty run, which is how a
    // doubled comma comes to be refused.
    if (end == at) return std::nullopt;
    return Range{at, end};
}

std::optional<std::vector<Member>> members(std::string_view text, Range range, Ends* ends) {
    if (range.end <= range.begin || text[range.begin] != '{' || text[range.end - 1] != '}')
        return std::nullopt;
    std::vector<Member> out;
    std::size_t at = skipSpace(text, range.begin + 1);
    // `{}`, with or without white space inside, is an object with no members.
    if (at == range.end - 1) return out;
    for (;;) {
        if (at >= range.end || text[at] != '"') return std::nullopt;
        const auto keyStart = at;
        const auto keyEnd = stringEnd(text, at);
        if (keyEnd == std::string_view::npos || keyEnd >= range.end) return std::nullopt;
        auto key = keyOf(text.substr(at, keyEnd - at));
        if (!key) return std::nullopt;
        at = skipSpace(text, keyEnd);
        if (at >= range.end || text[at] != ':') return std::nullopt;
        const auto v = value(text, at + 1, ends);
        // `value` scans the whole text and knows nothing of `range`, so a value that runs up to or
        // past the closing brace has to be refused here.
        if (!v || v->end >= range.end) return std::nullopt;
        out.push_back({std::move(*key), *v, keyStart});
        at = skipSpace(text, v->end);
        if (at == range.end - 1) return out;
        if (text[at] != ',') return std::nullopt;
        // After a trailing comma the next round finds `}` instead of a quote and fails.
        at = skipSpace(text, at + 1);
    }
}

bool eachItem(std::string_view text, Range range, const std::function<void(Range)>& take) {
    std::string_view rest;
    // The longer overload also returns true for a list that breaks off, so an empty `rest` is what
    // tells a whole list from a broken one.
    return eachItem(text, range, take, rest) && rest.empty();
}

namespace {
// The items of the list in `range` from `at` on (see eachItem); with `passEmpty`, empty places are
// passed over (see eachItemPassingEmptyPlaces).
bool itemsFrom(std::string_view text, Range range, std::size_t at, bool passEmpty,
               const std::function<void(Range)>& take, std::string_view& rest, Ends* ends) {
    const auto inner = inside(text, range);
    // `inside` returns a view into `text`, so the pointer difference is the offset where the
    // list's text ends without its closing white space.
    const auto innerEnd = static_cast<std::size_t>(inner.data() + inner.size() - text.data());
    const std::size_t closing = range.end - 1;
    // From `p`, past white space and, with `passEmpty`, past separators that follow no item.
    auto nextItem = [&](std::size_t p) {
        p = skipSpace(text, p);
        while (passEmpty && p < closing && text[p] == ',') p = skipSpace(text, p + 1);
        return p;
    };
    at = skipSpace(text, at);
    // For `[1,,2]` without `passEmpty`, the item 1 is handed over and `taken` becomes 2; the
    // second comma is no value, so `rest` gets `,,2`, with both separators still in it.
    std::size_t taken = at;  // where the text after the last item handed over starts
    at = nextItem(at);
    if (at == closing) return true;
    auto broken = [&] {
        rest = text.substr(taken, innerEnd - taken);
        return true;
    };
    for (;;) {
        const auto v = value(text, at, ends);
        if (!v || v->end >= range.end) return broken();
        take(*v);
        taken = v->end;
        at = skipSpace(text, v->end);
        if (at == closing) return true;
        if (text[at] != ',') return broken();
        at = nextItem(at + 1);
        // Without `passEmpty` a comma before the bracket is a fault: for `[1,]` the next `value`
        // call fails on `]` and `rest` becomes `,`.
        if (passEmpty && at == closing) return true;
    }
}

bool isList(std::string_view text, Range range) {
    return range.end > range.begin && text[range.begin] == '[' && text[range.end - 1] == ']';
}
}  // namespace

bool eachItem(std::string_view text, Range range, const std::function<void(Range)>& take,
              std::string_view& rest, Ends* ends) {
    rest = {};
    if (!isList(text, range)) return false;
    return itemsFrom(text, range, range.begin + 1, false, take, rest, ends);
}

bool eachItemPassingEmptyPlaces(std::string_view text, Range range, const std::function<void(Range)>& take,
                                std::string_view& rest, Ends* ends) {
    rest = {};
    if (!isList(text, range)) return false;
    return itemsFrom(text, range, range.begin + 1, true, take, rest, ends);
}

std::optional<std::vector<Range>> items(std::string_view text, Range range, Ends* ends) {
    std::vector<Range> out;
    std::string_view rest;
    // Items collected before a fault are thrown away, so the caller gets the full list or nothing.
    if (!eachItem(
            text, range, [&](Range item) { out.push_back(item); }, rest, ends) ||
        !rest.empty())
        return std::nullopt;
    return out;
}

std::string_view inside(std::string_view text, Range range) {
    std::size_t begin = skipSpace(text, range.begin + 1);
    // `range` must cover both brackets. For `[ ]`, `begin` already equals `end`, and the result is
    // empty.
    std::size_t end = range.end - 1;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::optional<Range> document(std::string_view text, Ends* ends) {
    const auto v = value(text, 0, ends);
    // Anything but white space after the value fails, as in `[1] x`; so does an empty text.
    if (!v || skipSpace(text, v->end) != text.size()) return std::nullopt;
    return v;
}

}  // namespace velmora::JsonOutline
