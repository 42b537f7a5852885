#include "networking/SentTokenMask.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velmora {

namespace {

constexpr std::string_view kMask = "<redacted>";

// Stretches of a text to hide, as [first, last) byte offsets, in any order.
using Stretches = std::vector<std::pair<std::size_t, std::size_t>>;

std::optional<std::uint32_t> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// One JSON escape at the start of `text`: the bytes it stands for and how many bytes of `text` spell
// it; nothing when the text does not begin with one (its backslash then reads as itself).
std::optional<std::pair<std::string, std::size_t>> escapeAt(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\') return std::nullopt;
    const char kind = text[1];
    static constexpr std::string_view kSimple = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (auto at = kSimple.find(kind); at != std::string_view::npos)
        return std::pair(std::string(kMeant.substr(at, 1)), std::size_t{2});
    const auto unit = kind == 'u' ? hexUnit(text, 2) : std::nullopt;
    if (!unit) return std::nullopt;
    std::size_t end = 6;
    std::uint32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(end, 2) == "\\u") {
        const auto low = hexUnit(text, end + 2);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            end += 6;
        }
    }
    // A lone surrogate stands for no character: a byte no token holds.
    const bool lone = cp >= 0xD800 && cp <= 0xDFFF;
    return std::pair(lone ? std::string("\xFF") : utf8(cp), end);
}

// Every stretch of the text that spells a token as written.
void coverWritten(std::string_view text, const std::vector<std::string>& tokens, Stretches& covered) {
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1))
            covered.emplace_back(at, at + token.size());
    }
}

// Every stretch of a body that spells a token with at least one JSON escape (those without one are
// found as written). Such a spelling reaches no further than a token's length less one byte, read,
// on either side of an escape, so the body is read only in windows around its escapes: each window
// holds the text as read and, per run of plain bytes or per escape, where it came from. A window
// that grows long is searched and cut to the reading a spelling that began in it can still need.
// The window lets go of its front by moving where it begins, and moves what it keeps to the front of
// its storage only once it has let go of more than it keeps, so that keeping it costs no more than
// the body's length whatever the tokens'.
class EscapedSpellings {
  public:
    EscapedSpellings(std::string_view body, const std::vector<std::string>& tokens, Stretches& covered,
                     std::size_t& work)
        : body_(body), tokens_(tokens), covered_(covered), work_(work) {
        for (const auto& t : tokens) longest_ = std::max(longest_, t.size());
        reach_ = longest_ > 0 ? longest_ - 1 : 0;
        windowLimit_ = std::max<std::size_t>(std::size_t{64} * 1024, 4 * longest_);
    }

    void run() {
        // The plain run that began at `plain` goes on through every backslash that starts no escape.
        std::size_t plain = 0;
        for (std::size_t from = 0;;) {
            const std::size_t slash = body_.find('\\', from);
            if (slash == std::string_view::npos) break;
            if (auto escape = escapeAt(body_.substr(slash))) {
                addPlain(plain, slash);
                addEscape(escape->first, slash, slash + escape->second);
                plain = from = slash + escape->second;
            } else {
                from = slash + 1;
            }
        }
        addPlain(plain, body_.size());
        search();
    }

  private:
    // A run of the reading: plain bytes read as written, or one escape whose every byte read comes
    // from the whole of its spelling.
    struct Piece {
        std::size_t readAt;  // where the run begins in `read_`
        std::size_t first;   // where its spelling begins and ends in the body
        std::size_t last;
        bool escape;
    };

    std::size_t windowSize() const { return read_.size() - start_; }

    void addPlain(std::size_t first, std::size_t last) {
        if (first == last) return;
        const std::size_t length = last - first;
        if (escapes_ == 0) {
            // Only the bytes that may lead to a later escape are kept, as one run of the body.
            if (length >= reach_) {
                clear();
                first = last - reach_;
            } else {
                dropAllBut(reach_ - length);
            }
        } else if (length > 2 * reach_) {
            // A long plain run ends the window after the reach of its escapes; the next one starts
            // with the run's end.
            append(first, first + reach_, false, {});
            search();
            clear();
            first = last - reach_;
        }
        append(first, last, false, {});
        cutWhenLong();
    }

    void addEscape(const std::string& meant, std::size_t first, std::size_t last) {
        append(first, last, true, meant);
        ++escapes_;
        cutWhenLong();
    }

    void cutWhenLong() {
        if (escapes_ == 0 || windowSize() < windowLimit_) return;
        search();
        dropAllBut(reach_);
    }

    void append(std::size_t first, std::size_t last, bool escape, std::string_view meant) {
        if (first == last) return;
        const std::string_view text = escape ? meant : body_.substr(first, last - first);
        work_ += text.size();
        // Plain bytes that continue the body right after the window's last plain run join that run.
        if (!escape && pieces_.size() > firstPiece_ && !pieces_.back().escape && pieces_.back().last == first)
            pieces_.back().last = last;
        else
            pieces_.push_back({read_.size(), first, last, escape});
        read_.append(text);
    }

    void clear() {
        read_.clear();
        pieces_.clear();
        start_ = 0;
        firstPiece_ = 0;
        escapes_ = 0;
    }

    // Keeps the last `keep` bytes read (and the whole of an escape they begin inside).
    void dropAllBut(std::size_t keep) {
        if (windowSize() <= keep) return;
        std::size_t cut = read_.size() - keep;
        while (firstPiece_ + 1 < pieces_.size() && pieces_[firstPiece_ + 1].readAt <= cut) {
            if (pieces_[firstPiece_].escape) --escapes_;
            ++firstPiece_;
            ++work_;
        }
        Piece& piece = pieces_[firstPiece_];
        if (piece.escape) {
            cut = piece.readAt;
        } else if (cut > piece.readAt) {
            piece.first += cut - piece.readAt;
            piece.readAt = cut;
        }
        start_ = cut;
        if (start_ > windowSize()) compact();
    }

    // Moves the window to the front of its storage: no more bytes and pieces than were let go of
    // since the last move.
    void compact() {
        read_.erase(0, start_);
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(firstPiece_));
        for (auto& p : pieces_) p.readAt -= start_;
        work_ += read_.size() + pieces_.size();
        start_ = 0;
        firstPiece_ = 0;
    }

    const Piece& pieceAt(std::size_t at) const {
        return *(std::upper_bound(pieces_.begin() + static_cast<std::ptrdiff_t>(firstPiece_), pieces_.end(),
                                  at, [](std::size_t a, const Piece& p) { return a < p.readAt; }) -
                 1);
    }

    void search() {
        if (escapes_ == 0) return;
        const std::string_view read = std::string_view(read_).substr(start_);
        for (const auto& token : tokens_) {
            if (token.empty()) continue;
            for (auto at = read.find(token); at != std::string_view::npos; at = read.find(token, at + 1)) {
                const std::size_t from = start_ + at;
                const Piece& head = pieceAt(from);
                const Piece& tail = pieceAt(from + token.size() - 1);
                const std::size_t first = head.escape ? head.first : head.first + (from - head.readAt);
                const std::size_t last =
                    tail.escape ? tail.last : tail.first + (from + token.size() - tail.readAt);
                covered_.emplace_back(first, last);
            }
        }
    }

    std::string_view body_;
    const std::vector<std::string>& tokens_;
    Stretches& covered_;
    std::size_t& work_;
    std::size_t longest_ = 0;
    std::size_t reach_ = 0;
    std::size_t windowLimit_ = 0;
    // The window is `read_` from `start_` on, and its runs `pieces_` from `firstPiece_` on.
    std::string read_;
    std::size_t start_ = 0;
    std::vector<Piece> pieces_;
    std::size_t firstPiece_ = 0;
    std::size_t escapes_ = 0;
};

// The text with each stretch (overlaps and neighbours joined into one) read as the mask.
std::string masked(std::string_view text, Stretches covered) {
    if (covered.empty()) return std::string(text);
    std::sort(covered.begin(), covered.end());
    std::string out;
    out.reserve(text.size());
    std::size_t written = 0;
    for (std::size_t i = 0; i < covered.size();) {
        const std::size_t first = covered[i].first;
        std::size_t last = covered[i].second;
        for (++i; i < covered.size() && covered[i].first <= last; ++i)
            last = std::max(last, covered[i].second);
        out.append(text.substr(written, first - written));
        out.append(kMask);
        written = last;
    }
    out.append(text.substr(written));
    return out;
}

bool anyToken(const std::vector<std::string>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return !t.empty(); });
}

}  // namespace

std::string maskSentTokens(std::string_view text, const std::vector<std::string>& tokens) {
    if (!anyToken(tokens)) return std::string(text);
    Stretches covered;
    coverWritten(text, tokens, covered);
    return masked(text, std::move(covered));
}

std::string maskSentTokensInBody(std::string_view body, const std::vector<std::string>& tokens,
                                 SentTokenMaskWork* work) {
    if (!anyToken(tokens)) return std::string(body);
    Stretches covered;
    coverWritten(body, tokens, covered);
    std::size_t steps = 0;
    // Without a backslash the body reads the same with its escapes undone.
    if (body.find('\\') != std::string_view::npos) EscapedSpellings(body, tokens, covered, steps).run();
    if (work) work->escapePassSteps = steps;
    return masked(body, std::move(covered));
}

}  // namespace velmora
