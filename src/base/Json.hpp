#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Strict and lenient readers of JSON fields and the one way the system writes JSON. Readers never
// throw: a missing or mistyped required field sets `error` and answers nothing; numbers are checked
// finite and integers range-checked before conversion.
namespace velmora::json {

using Json = nlohmann::json;

// Pretty-printed (2 spaces), keys sorted, invalid UTF-8 replaced: never throws.
std::string dumpPretty(const Json& value);
// Compact, keys sorted, invalid UTF-8 replaced: never throws.
std::string dumpCompact(const Json& value);
// One string as both writers write it, quotes included (invalid UTF-8 replaced).
std::string quoted(std::string_view text);
// Parses without exceptions; nothing when the text is not JSON.
std::optional<Json> parse(std::string_view text);

// What a parsed document may cost in memory, counted as its values are made: a value's own slot,
// the heap of its object, list or text, and each member's node. A text of a few bytes can stand for
// values of many times their size (`[{},{},…]`), so a reader of untrusted text spends from a budget
// set by the text's size and gives up when it runs out.
class MemoryBudget {
  public:
    // Room for a document `factor` times the size of `textBytes`, plus a little for small texts.
    static MemoryBudget forText(std::size_t textBytes);
    explicit MemoryBudget(std::size_t bytes) : left_(bytes) {}

    // Spends what one value of the given kind costs where it stands (for a text or a key, `bytes`
    // of it); false once the budget is spent. An object or a list is closed when its last member or
    // item has been spent for.
    bool value() { return spend(slot()); }
    bool text(std::size_t bytes) { return spend(slot() + kString + heapOf(bytes)); }
    bool object() { return open(false, kObject); }
    bool array() { return open(true, kArray); }
    bool member(std::size_t keyBytes) { return spend(kMember + heapOf(keyBytes)); }
    void close() {
        if (!inList_.empty()) inList_.pop_back();
    }
    bool spent() const { return spent_; }

  private:
    // A value's own slot, the heap of an object's map, of a list's vector and of a text's string,
    // one node of a map (holding its member's value and key).
    static constexpr std::size_t kValue = 16, kObject = 48, kArray = 24, kString = 32, kMember = 80;
    static std::size_t heapOf(std::size_t bytes) { return bytes > 15 ? bytes + 1 : 0; }
    // Where the next value stands: on its own, in a list (which grows by doubling, so up to two
    // slots), or in an object (inside the member's node).
    std::size_t slot() const { return inList_.empty() ? kValue : inList_.back() ? 2 * kValue : 0; }
    bool open(bool list, std::size_t heap) {
        const bool ok = spend(slot() + heap);
        inList_.push_back(list);
        return ok;
    }
    bool spend(std::size_t bytes) {
        if (bytes > left_) spent_ = true;
        if (!spent_) left_ -= bytes;
        return !spent_;
    }
    std::size_t left_;
    bool spent_ = false;
    std::vector<bool> inList_;  // the open containers, innermost last
};

// Parses as parse() does, but first walks the text without keeping anything and gives nothing when
// the document would cost more than `budget` (which is spent by the walk), or when an object holds
// one key twice (the document would keep only one of its values).
std::optional<Json> parse(std::string_view text, MemoryBudget& budget);

// Empties `value` leaves first, in place, without allocating and without recursion: the library's
// own teardown of a non-empty list or object first copies every value inside into a list it
// allocates, in a destructor, so memory running out there ends the program. A value that may die
// while memory runs short is dismantled first (or is built member by member, never from
// `{key, value}` pairs, whose two-item lists die inside the library's constructor). Afterwards
// `value` is an empty list or object, or the single value it was.
void dismantle(Json& value) noexcept;
void dismantle(std::optional<Json>& value) noexcept;

// Dismantles the value it names when it goes out of scope, on every way out.
class DismantleOnExit {
  public:
    explicit DismantleOnExit(Json& value) noexcept : json_(&value) {}
    explicit DismantleOnExit(std::optional<Json>& value) noexcept : optional_(&value) {}
    ~DismantleOnExit() {
        if (json_) dismantle(*json_);
        if (optional_) dismantle(*optional_);
    }
    DismantleOnExit(const DismantleOnExit&) = delete;
    DismantleOnExit& operator=(const DismantleOnExit&) = delete;

  private:
    Json* json_ = nullptr;
    std::optional<Json>* optional_ = nullptr;
};

// Field readers. `present` is false when the key is missing or null.
struct Reader {
    const Json& object;
    std::string error;  // the first failure, as "<key>: <what>"

    bool ok() const { return error.empty(); }
    bool has(const char* key) const;

    std::string requireString(const char* key);
    bool requireBool(const char* key);
    double requireDouble(const char* key);
    std::int64_t requireInt(const char* key, std::int64_t min, std::int64_t max);
    const Json* requireObject(const char* key);
    const Json* requireArray(const char* key);

    std::optional<std::string> optionalString(const char* key);
    std::optional<bool> optionalBool(const char* key);
    std::optional<double> optionalDouble(const char* key);
    std::optional<std::int64_t> optionalInt(const char* key, std::int64_t min, std::int64_t max);

    void fail(const char* key, const char* what);
};

// A finite double from a JSON number; nothing otherwise.
std::optional<double> finiteNumber(const Json& v);
// An integer in [min, max] from a JSON number (a float must be integral); nothing otherwise.
std::optional<std::int64_t> integerInRange(const Json& v, std::int64_t min, std::int64_t max);

}  // namespace velmora::json
