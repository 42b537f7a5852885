#include "conversation/WrittenJsonReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/Utf8Sequence.hpp"

namespace velmora {

namespace {

using json::Json;

constexpr std::size_t kBlock = 32;
// Deeper documents are left to the general parser, which does not recurse.
constexpr std::size_t kMaxDepth = 128;

// Whether a block of string bytes holds nothing but plain ASCII (no quote, backslash, control
// character or byte above 0x7F). Written without an early exit, so that the compiler checks the
// whole block at once.
bool blockIsPlain(const char* p) {
    unsigned char special = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        special |= static_cast<unsigned char>((c < 0x20) | (c == '"') | (c == '\\') | (c >= 0x80));
    }
    return special == 0;
}

std::size_t utf8SequenceLength(const char* at, std::size_t available) {
    return text::utf8SequenceLength(reinterpret_cast<const unsigned char*>(at), available);
}

int lowerHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

class Reader {
  public:
    explicit Reader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()), own_(json::MemoryBudget::forText(text.size())) {}
    Reader(std::string_view text, std::string_view ownersKey, std::string_view listKey,
           const WrittenItemSink& sink)
        : p_(text.data()),
          end_(text.data() + text.size()),
          ownersKey_(ownersKey),
          listKey_(listKey),
          sink_(&sink),
          own_(json::MemoryBudget::forText(text.size())) {}

    bool document(Json& out) { return value(out, 0) && p_ == end_; }

    // The items of a list between its brackets, as sunkItems reads them, except those that `skim`
    // reads itself.
    bool items(std::size_t depth, const WrittenItemSkim* skim) {
        for (;;) {
            if (const std::size_t skimmed = skim ? (*skim)(std::string_view(p_, left())) : 0; skimmed > 0) {
                p_ += std::min(skimmed, left());
            } else {
                Json item;
                const json::DismantleOnExit itemGoes(item);
                if (!sunkItem(item, depth) || !(*sink_)(0, std::move(item))) return false;
            }
            if (p_ == end_) return true;
            if (!at(',')) return false;
            ++p_;
            if (!lineBreak(depth)) return false;
        }
    }

    // An object of flat members from its opening brace, as readFlatWrittenObject reads it; where it
    // ends, or nothing.
    std::optional<std::size_t> flatObject(std::size_t depth, const FlatMemberSink& take) {
        const char* const start = p_;
        if (!at('{')) return std::nullopt;
        ++p_;
        if (at('}')) return static_cast<std::size_t>(++p_ - start);
        std::string_view previous;
        bool first = true;
        for (;;) {
            if (!lineBreak(depth + 1) || !at('"')) return std::nullopt;
            const char* const keyStart = p_;
            if (!string(nullptr)) return std::nullopt;
            const std::string_view key(keyStart + 1, static_cast<std::size_t>(p_ - keyStart - 2));
            // Keys that need escapes are left to the general reading, which decodes them.
            if (key.find('\\') != std::string_view::npos) return std::nullopt;
            // Sorted and unique, as the writer leaves them.
            if (!first && !(previous < key)) return std::nullopt;
            first = false;
            previous = key;
            if (!word(": ")) return std::nullopt;
            const char* const valueStart = p_;
            FlatValue value;
            if (at('"')) {
                if (!string(nullptr)) return std::nullopt;
                value.kind = FlatValue::Kind::text;
            } else if (word("true") || word("false")) {
                value.kind = FlatValue::Kind::boolean;
                value.boolean = *valueStart == 't';
            } else if (!integer(value.integer)) {
                return std::nullopt;
            }
            value.written = std::string_view(valueStart, static_cast<std::size_t>(p_ - valueStart));
            if (!take(key, value)) return std::nullopt;
            if (at(',')) {
                ++p_;
                continue;
            }
            if (!lineBreak(depth) || !at('}')) return std::nullopt;
            return static_cast<std::size_t>(++p_ - start);
        }
    }

    // The text of a string from its opening quote, when it is in the written form.
    std::optional<std::string> text() {
        std::string out;
        out.reserve(left());  // no more than the written text, and grown only once
        if (!at('"') || !string(&out) || p_ != end_) return std::nullopt;
        return out;
    }

  private:
    // A whole number as number() reads one that fits in 64 signed bits; false for any other.
    bool integer(std::int64_t& out) {
        const char* const start = p_;
        if (at('-')) ++p_;
        if (p_ == end_ || !isDigit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (at('.') || at('e') || at('E')) return false;
        auto [ptr, ec] = std::from_chars(start, p_, out);
        // "-0" is not written.
        return ec == std::errc() && ptr == p_ && !(out == 0 && *start == '-');
    }

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool at(char c) const { return p_ != end_ && *p_ == c; }

    bool word(std::string_view w) {
        if (left() < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
        p_ += w.size();
        return true;
    }

    // A line break followed by the indentation of `depth`.
    bool lineBreak(std::size_t depth) {
        const std::size_t n = 1 + 2 * depth;
        if (left() < n || *p_ != '\n') return false;
        for (std::size_t k = 1; k < n; ++k)
            if (p_[k] != ' ') return false;
        p_ += n;
        return true;
    }

    bool value(Json& out, std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return budget_->object() && object(out, depth) && closed();
            case '[':
                return budget_->array() && array(out, depth) && closed();
            case '"': {
                std::string s;
                if (!string(&s) || !budget_->text(s.size())) return false;
                out = Json(std::move(s));
                return true;
            }
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return budget_->value() && number(out);
        }
    }

    bool closed() {
        budget_->close();
        return true;
    }

    // One item handed to the sink, which releases it: its cost is counted on its own, against the
    // text that is left.
    bool sunkItem(Json& out, std::size_t depth) {
        auto itemBudget = json::MemoryBudget::forText(left());
        auto* const documentBudget = std::exchange(budget_, &itemBudget);
        const bool read = value(out, depth);
        budget_ = documentBudget;
        return read;
    }

    bool object(Json& out, std::size_t depth) {
        if (depth >= kMaxDepth) return false;
        ++p_;
        out = Json::object();
        if (at('}')) {
            ++p_;
            return true;
        }
        auto& members = *out.get_ptr<Json::object_t*>();
        const std::string* previous = nullptr;
        for (;;) {
            std::string key;
            if (!lineBreak(depth + 1) || !at('"') || !string(&key)) return false;
            // Sorted and unique, as the writer leaves them.
            if (previous && !(*previous < key)) return false;
            if (!word(": ") || !budget_->member(key.size())) return false;
            auto it = members.emplace_hint(members.end(), std::move(key), Json());
            previous = &it->first;
            if (sink_ && !ownersKey_.empty() && depth == 0 && it->first == ownersKey_) {
                inOwners_ = true;
                const bool read = value(it->second, depth + 1);
                inOwners_ = false;
                if (!read) return false;
            } else if (sink_ && inOwners_ && depth == 2 && it->first == listKey_ && at('[')) {
                if (!sunkItems(it->second, depth + 1)) return false;
            } else if (!value(it->second, depth + 1)) {
                return false;
            }
            if (at(',')) {
                ++p_;
                continue;
            }
            if (!lineBreak(depth) || !at('}')) return false;
            ++p_;
            return true;
        }
    }

    // A list from its opening bracket: `item` reads each item where the list's layout puts one.
    template <typename Item>
    bool list(std::size_t depth, Item&& item) {
        if (depth >= kMaxDepth) return false;
        ++p_;
        if (at(']')) {
            ++p_;
            return true;
        }
        for (;;) {
            if (!lineBreak(depth + 1) || !item()) return false;
            if (at(',')) {
                ++p_;
                continue;
            }
            if (!lineBreak(depth) || !at(']')) return false;
            ++p_;
            return true;
        }
    }

    bool array(Json& out, std::size_t depth) {
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        return list(depth, [&] {
            if (inOwners_ && depth == 1) owner_ = items.size();
            items.emplace_back();
            return value(items.back(), depth + 1);
        });
    }

    // A list whose items go to the sink one by one; it stays empty in the document.
    bool sunkItems(Json& out, std::size_t depth) {
        out = Json::array();
        return list(depth, [&] {
            Json item;
            const json::DismantleOnExit itemGoes(item);
            return sunkItem(item, depth + 1) && (*sink_)(owner_, std::move(item));
        });
    }

    // A string from its opening quote, appended to `out` unless it is null (then only checked).
    // Plain runs are copied whole; only the escapes the writer itself makes are accepted.
    bool string(std::string* out) {
        ++p_;
        const char* run = p_;
        for (;;) {
            while (left() >= kBlock && blockIsPlain(p_)) p_ += kBlock;
            if (p_ == end_) return false;
            // Byte by byte through the block that is not plain, then by blocks again.
            const char* const blockEnd = p_ + std::min(kBlock, left());
            while (p_ < blockEnd) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"') {
                    if (out) out->append(run, p_);
                    ++p_;
                    return true;
                }
                if (c == '\\') {
                    if (out) out->append(run, p_);
                    if (!escape(out)) return false;
                    run = p_;
                    continue;
                }
                if (c < 0x20) return false;
                if (c < 0x80) {
                    ++p_;
                    continue;
                }
                const std::size_t length = utf8SequenceLength(p_, left());
                if (length == 0) return false;
                p_ += length;
            }
        }
    }

    bool escape(std::string* out) {
        if (left() < 2) return false;
        char decoded = 0;
        switch (p_[1]) {
            case '"':
                decoded = '"';
                break;
            case '\\':
                decoded = '\\';
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u': {
                // Only a control character without a short form, in lower-case hex.
                if (left() < 6 || p_[2] != '0' || p_[3] != '0') return false;
                const int hi = lowerHexDigit(p_[4]), lo = lowerHexDigit(p_[5]);
                if (hi < 0 || hi > 1 || lo < 0) return false;
                const char c = static_cast<char>(hi * 16 + lo);
                if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return false;
                if (out) *out += c;
                p_ += 6;
                return true;
            }
            default:
                return false;
        }
        if (out) *out += decoded;
        p_ += 2;
        return true;
    }

    // Integers read as the general parser reads them (unsigned when not negative); any other
    // number only in the form the writer prints for it.
    bool number(Json& out) {
        const char* start = p_;
        const bool negative = at('-');
        if (negative) ++p_;
        if (p_ == end_ || !isDigit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        bool integral = true;
        if (at('.')) {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (at('e') || at('E')) {
            integral = false;
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (integral && negative) {
            std::int64_t v = 0;
            auto [ptr, ec] = std::from_chars(start, p_, v);
            if (ec != std::errc() || ptr != p_ || v == 0) return false;  // "-0" is not written
            out = v;
            return true;
        }
        if (integral) {
            std::uint64_t v = 0;
            auto [ptr, ec] = std::from_chars(start, p_, v);
            if (ec != std::errc() || ptr != p_) return false;
            out = v;
            return true;
        }
        double d = 0;
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
        out = d;
        return out.dump() == std::string_view(start, static_cast<std::size_t>(p_ - start));
    }

    const char* p_;
    const char* end_;
    std::string_view ownersKey_, listKey_;
    const WrittenItemSink* sink_ = nullptr;
    json::MemoryBudget own_;  // what the parsed document may cost
    json::MemoryBudget* budget_ = &own_;
    bool inOwners_ = false;  // within the value of the top-level owners key
    std::size_t owner_ = 0;  // the index of the record being read in the owners list
};

}  // namespace

bool readWrittenItems(std::string_view text, std::size_t depth, const WrittenItemSink& sink,
                      const WrittenItemSkim& skim) {
    return Reader(text, {}, {}, sink).items(depth, skim ? &skim : nullptr);
}

std::size_t readFlatWrittenObject(std::string_view text, std::size_t depth, const FlatMemberSink& take) {
    return Reader(text).flatObject(depth, take).value_or(0);
}

std::optional<std::string> readWrittenString(std::string_view quoted) {
    return Reader(quoted).text();
}

std::optional<json::Json> readWrittenJson(std::string_view text) {
    Json out;
    if (!Reader(text).document(out)) return std::nullopt;
    return out;
}

std::optional<json::Json> readWrittenJson(std::string_view text, std::string_view ownersKey,
                                          std::string_view listKey, const WrittenItemSink& sink) {
    Json out;
    if (!Reader(text, ownersKey, listKey, sink).document(out)) return std::nullopt;
    return out;
}

}  // namespace velmora
