#include "base/Json.hpp"

#include <cmath>
#include <iterator>
#include <unordered_set>

#include "base/Utf8Sequence.hpp"

namespace velmora::json {

namespace {

constexpr std::size_t kBlock = 32;

using text::utf8SequenceLength;

// The writer behind dumpPretty and dumpCompact: the same bytes as nlohmann's own serialiser
// (ensure_ascii off, invalid UTF-8 replaced), but strings are copied in runs rather than decoded
// byte by byte, which matters for documents of many megabytes (inline images, long histories).
class FastWriter {
  public:
    FastWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    // False when the value holds something this writer leaves to nlohmann (binary values).
    bool write(const Json& v, std::size_t depth) {
        switch (v.type()) {
            case Json::value_t::object: {
                if (v.empty()) {
                    out_ += "{}";
                    return true;
                }
                out_ += '{';
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first) out_ += ',';
                    first = false;
                    newline(depth + 1);
                    writeString(it.key());
                    out_ += pretty_ ? ": " : ":";
                    if (!write(it.value(), depth + 1)) return false;
                }
                newline(depth);
                out_ += '}';
                return true;
            }
            case Json::value_t::array: {
                if (v.empty()) {
                    out_ += "[]";
                    return true;
                }
                out_ += '[';
                bool first = true;
                for (const auto& item : v) {
                    if (!first) out_ += ',';
                    first = false;
                    newline(depth + 1);
                    if (!write(item, depth + 1)) return false;
                }
                newline(depth);
                out_ += ']';
                return true;
            }
            case Json::value_t::string:
                writeString(v.get_ref<const std::string&>());
                return true;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                return false;
            default:  // null, booleans and numbers: few bytes each, written by nlohmann itself
                out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
                return true;
        }
    }

    void writeString(std::string_view s);

  private:
    void newline(std::size_t depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    std::string& out_;
    bool pretty_;
};

// Whether a block of bytes needs any care: a byte to escape or one outside ASCII. Written
// without an early exit, so that the compiler checks the whole block at once.
bool blockIsPlain(const unsigned char* p) {
    unsigned char special = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        const unsigned char c = p[k];
        special |= static_cast<unsigned char>((c < 0x20) | (c == '"') | (c == '\\') | (c >= 0x80));
    }
    return special == 0;
}

void FastWriter::writeString(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const std::size_t mark = out_.size();
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < n;) {
        if (i + kBlock <= n && blockIsPlain(p + i)) {
            i += kBlock;
            continue;
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(p + i, n - i);
            if (length == 0) {
                // Text that is not valid UTF-8 takes nlohmann's own replacement rules.
                out_.resize(mark);
                out_ += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out_.append(s, run, i - run);
        run = ++i;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\r':
                out_ += "\\r";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += kHex[c >> 4];
                out_ += kHex[c & 0xF];
            }
        }
    }
    out_.append(s, run, std::string::npos);
    out_ += '"';
}

// Roughly the bytes of the written value, so that the text grows without being copied again.
std::size_t sizeHint(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().size() + 2;
    if (v.is_object()) {
        std::size_t n = 2;
        for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 8 + sizeHint(it.value());
        return n;
    }
    if (v.is_array()) {
        std::size_t n = 2;
        for (const auto& item : v) n += 4 + sizeHint(item);
        return n;
    }
    return 8;
}

std::string dumpFast(const Json& value, bool pretty) {
    std::string out;
    out.reserve(sizeHint(value) + 64);
    FastWriter writer(out, pretty);
    if (writer.write(value, 0)) return out;
    return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    FastWriter(out, false).writeString(text);
    return out;
}

std::string dumpPretty(const Json& value) {
    return dumpFast(value, true);
}
std::string dumpCompact(const Json& value) {
    return dumpFast(value, false);
}

std::optional<Json> parse(std::string_view text) {
    auto v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

MemoryBudget MemoryBudget::forText(std::size_t textBytes) {
    constexpr std::size_t kFactor = 8, kFloor = std::size_t{1} << 20;
    return MemoryBudget(textBytes > (SIZE_MAX - kFloor) / kFactor ? SIZE_MAX : textBytes * kFactor + kFloor);
}

namespace {
// Walks a document, spending from the budget what each value would cost once parsed; stops as soon
// as the budget is spent.
// A key that an object already holds fails the walk too: the parsed document would keep only one
// of its values, and a store that wrote it back would lose the others.
class CostingWalk : public nlohmann::json_sax<Json> {
  public:
    explicit CostingWalk(MemoryBudget& budget) : budget_(budget) {}
    bool null() override { return budget_.value(); }
    bool boolean(bool) override { return budget_.value(); }
    bool number_integer(number_integer_t) override { return budget_.value(); }
    bool number_unsigned(number_unsigned_t) override { return budget_.value(); }
    bool number_float(number_float_t, const string_t&) override { return budget_.value(); }
    bool string(string_t& s) override { return budget_.text(s.size()); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (depth_ == keys_.size()) keys_.emplace_back();
        keys_[depth_++].clear();
        return budget_.object();
    }
    bool key(string_t& k) override { return budget_.member(k.size()) && keys_[depth_ - 1].insert(k).second; }
    bool end_object() override {
        --depth_;
        budget_.close();
        return true;
    }
    bool start_array(std::size_t) override { return budget_.array(); }
    bool end_array() override {
        budget_.close();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    MemoryBudget& budget_;
    // The keys of each open object, innermost last (sets kept for reuse past `depth_`).
    std::vector<std::unordered_set<std::string>> keys_;
    std::size_t depth_ = 0;
};
}  // namespace

std::optional<Json> parse(std::string_view text, MemoryBudget& budget) {
    CostingWalk walk(budget);
    if (!Json::sax_parse(text.begin(), text.end(), &walk) || budget.spent()) return std::nullopt;
    return parse(text);
}

std::optional<double> finiteNumber(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::int64_t> integerInRange(const Json& v, std::int64_t min, std::int64_t max) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            auto i = static_cast<std::int64_t>(u);
            if (i < min || i > max) return std::nullopt;
            return i;
        }
        auto i = v.get<std::int64_t>();
        if (i < min || i > max) return std::nullopt;
        return i;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        if (d < static_cast<double>(min) || d > static_cast<double>(max)) return std::nullopt;
        // Guard the conversion at the top of the 64-bit range, where max itself does not round-trip.
        if (d >= 9223372036854775807.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool Reader::has(const char* key) const {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

void Reader::fail(const char* key, const char* what) {
    if (error.empty()) error = std::string(key) + ": " + what;
}

std::string Reader::requireString(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        fail(key, it == object.end() ? "missing" : "not a string");
        return {};
    }
    return it->get<std::string>();
}

bool Reader::requireBool(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        fail(key, it == object.end() ? "missing" : "not a boolean");
        return false;
    }
    return it->get<bool>();
}

double Reader::requireDouble(const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        fail(key, "missing");
        return 0;
    }
    auto d = finiteNumber(*it);
    if (!d) {
        fail(key, "not a finite number");
        return 0;
    }
    return *d;
}

std::int64_t Reader::requireInt(const char* key, std::int64_t min, std::int64_t max) {
    auto it = object.find(key);
    if (it == object.end()) {
        fail(key, "missing");
        return 0;
    }
    auto i = integerInRange(*it, min, max);
    if (!i) {
        fail(key, "not an integer in range");
        return 0;
    }
    return *i;
}

const Json* Reader::requireObject(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) {
        fail(key, it == object.end() ? "missing" : "not an object");
        return nullptr;
    }
    return &*it;
}

const Json* Reader::requireArray(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        fail(key, it == object.end() ? "missing" : "not an array");
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> Reader::optionalString(const char* key) {
    if (!has(key)) return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_string()) {
        fail(key, "not a string");
        return std::nullopt;
    }
    return v.get<std::string>();
}

std::optional<bool> Reader::optionalBool(const char* key) {
    if (!has(key)) return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_boolean()) {
        fail(key, "not a boolean");
        return std::nullopt;
    }
    return v.get<bool>();
}

std::optional<double> Reader::optionalDouble(const char* key) {
    if (!has(key)) return std::nullopt;
    auto d = finiteNumber(object.at(key));
    if (!d) fail(key, "not a finite number");
    return d;
}

std::optional<std::int64_t> Reader::optionalInt(const char* key, std::int64_t min, std::int64_t max) {
    if (!has(key)) return std::nullopt;
    auto i = integerInRange(object.at(key), min, max);
    if (!i) fail(key, "not an integer in range");
    return i;
}

namespace {
bool holdsValues(const Json& v) noexcept {
    return (v.is_array() || v.is_object()) && !v.empty();
}
Json& lastOf(Json& container) noexcept {
    return container.is_array() ? container.get_ref<Json::array_t&>().back()
                                : std::prev(container.get_ref<Json::object_t&>().end())->second;
}
void dropLast(Json& container) noexcept {
    if (container.is_array()) {
        container.get_ref<Json::array_t&>().pop_back();
    } else {
        auto& members = container.get_ref<Json::object_t&>();
        members.erase(std::prev(members.end()));
    }
}
}  // namespace

void dismantle(Json& value) noexcept {
    if (!holdsValues(value)) return;
    // A walk down the last items that keeps the way back in the slots it came through: each list or
    // object it enters holds, in the slot of the item entered, its own parent (the root's holds
    // null). Only moves and removals of an empty value or a single one are made, so nothing is
    // allocated, and each value is entered and left once.
    Json up;  // the parent of `at`, or null at the root
    Json at = std::move(value);
    for (;;) {
        if (!at.empty()) {
            Json& last = lastOf(at);
            if (!holdsValues(last)) {
                dropLast(at);
                continue;
            }
            Json child = std::move(last);
            last = std::move(up);
            up = std::move(at);
            at = std::move(child);
            continue;
        }
        if (up.is_null()) break;
        Json grandparent = std::move(lastOf(up));
        dropLast(up);
        at = std::move(up);
        up = std::move(grandparent);
    }
    value = std::move(at);
}

void dismantle(std::optional<Json>& value) noexcept {
    if (value) dismantle(*value);
}

}  // namespace velmora::json
