#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

    // Spends what one value of the given kind costs (for a text or a key, `bytes` of it); false
    // once the budget is spent.
    bool value() { return spend(kValue); }
    bool object() { return spend(kValue + kObject); }
    bool array() { return spend(kValue + kArray); }
    bool text(std::size_t bytes) { return spend(kValue + kString + heapOf(bytes)); }
    bool member(std::size_t keyBytes) { return spend(kMember + heapOf(keyBytes)); }
    bool spent() const { return spent_; }

  private:
    // A value's slot (twice over in a list, which grows by doubling), the heap of an object's map,
    // a list's vector, a text's string, one node of a map.
    static constexpr std::size_t kValue = 32, kObject = 48, kArray = 24, kString = 32, kMember = 80;
    static std::size_t heapOf(std::size_t bytes) { return bytes > 15 ? bytes + 1 : 0; }
    bool spend(std::size_t bytes) {
        if (bytes > left_) spent_ = true;
        if (!spent_) left_ -= bytes;
        return !spent_;
    }
    std::size_t left_;
    bool spent_ = false;
};

// Parses as parse() does, but first walks the text without keeping anything and gives nothing when
// the document would cost more than `budget` (which is spent by the walk).
std::optional<Json> parse(std::string_view text, MemoryBudget& budget);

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
