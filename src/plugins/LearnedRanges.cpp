/*
 * Learns what a slider's readout shows at both ends of its travel by moving the slider there,
 * reading the text and moving it back. `learn` answers from the cache when it can; otherwise it
 * probes, checks the result, stores it and saves the file, while `range` only looks up. Both call
 * `load` first, which fills the shared `State` once until `reset` asks for a new load. The cache
 * holds the texts as read, and numbers and units are picked out of them on request.
 */
#include "plugins/LearnedRanges.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "kernel/DisplayValue.hpp"
#include "kernel/NumberText.hpp"
#include "platform/Log.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

namespace {

// `file` is empty until `load` sets it from `fileOverride` or the support folder, so `save` must
// come after a `load`.
struct State {
    std::optional<std::string> currentPlugin;
    bool probingAllowed = true;
    bool loaded = false;
    std::optional<std::filesystem::path> fileOverride;
    std::filesystem::path file;
    std::map<std::string, LearnedRanges::Learned> cache;
};

State& state() {
    static State s;
    return s;
}

std::string keyOf(const std::string& plugin, const std::string& label) {
    // Plug-in "EQ" with label "Gain" gives "eq|gain".
    return text::lowercase(plugin) + "|" + text::lowercase(label);
}

// Whether the file is larger than any this application writes; such a file is not read.
bool fileTooLarge(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return !ec && size > LearnedRanges::kMaxFileBytes;
}

// Loads the file once. A member that is not an object of two texts is skipped alone, so one damaged
// entry never costs the others; a file that cannot be read or parsed gives an empty cache.
void load() {
    State& s = state();
    if (s.loaded) return;
    // Set before the file is touched, so a missing, oversized or damaged file is not tried again
    // on every look-up.
    s.loaded = true;
    s.file = s.fileOverride ? *s.fileOverride : AppPaths::appSupportDirectory() / LearnedRanges::kFileName;
    if (fileTooLarge(s.file)) {
        logTagged("learned-ranges", fmt::format("{} is more than {} bytes: not read, and left as it is",
                                                s.file.string(), LearnedRanges::kMaxFileBytes));
        return;
    }
    auto bytes = readWholeFile(s.file);
    if (!bytes) return;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object()) return;
    std::size_t skipped = 0;
    for (const auto& [key, value] : parsed->items()) {
        const auto* minText =
            value.is_object() && value.contains("minDisplay") ? &value["minDisplay"] : nullptr;
        const auto* maxText =
            value.is_object() && value.contains("maxDisplay") ? &value["maxDisplay"] : nullptr;
        if (!minText || !maxText || !minText->is_string() || !maxText->is_string()) {
            ++skipped;
            continue;
        }
        s.cache[key] = LearnedRanges::Learned{minText->get<std::string>(), maxText->get<std::string>()};
    }
    if (skipped > 0)
        logTagged("learned-ranges", fmt::format("skipped {} unreadable entr{} of {}", skipped,
                                                skipped == 1 ? "y" : "ies", s.file.filename().string()));
}

// Writes the whole cache, not just the newest entry. A failed write is only logged, and the range
// stays usable in memory.
void save() {
    State& s = state();
    // A file too large to have been read would lose what it holds if it were written over.
    if (fileTooLarge(s.file)) {
        logTagged("learned-ranges", fmt::format("{} is more than {} bytes and was not read: the new range is "
                                                "kept for this session only",
                                                s.file.filename().string(), LearnedRanges::kMaxFileBytes));
        return;
    }
    json::Json j = json::Json::object();
    for (const auto& [key, learned] : s.cache)
        j[key] = {{"minDisplay", learned.minDisplay}, {"maxDisplay", learned.maxDisplay}};
    // Written whole and atomically: a crash mid-write leaves the previous file, never a torn one.
    if (auto r = writeFileAtomically(s.file, json::dumpCompact(j)); !r)
        logTagged("learned-ranges", "could not write " + s.file.filename().string() + ": " + r.error);
}

std::optional<std::int64_t> axInt(AXBackend& ax, const AXElement& e, const char* attribute) {
    auto read = ax.copyAttributeValue(e, attribute);
    if (!read.ok()) return std::nullopt;
    if (const double* n = read.value.number()) {
        // The bound keeps the cast below within the range of a 64-bit integer. Fractions are cut
        // toward zero here, so 12.9 gives 12, while `exactInt` refuses them.
        if (!std::isfinite(*n) || std::fabs(*n) > 9.0e15) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*n));
    }
    return std::nullopt;
}

// An "AXValue" that is an exact integer.
std::optional<std::int64_t> exactInt(AXBackend& ax, const AXElement& e) {
    auto read = ax.copyAttributeValue(e, "AXValue");
    if (!read.ok() || !read.value.number()) return std::nullopt;
    const double n = *read.value.number();
    if (!std::isfinite(n) || std::fabs(n) > 9.0e15 || std::trunc(n) != n) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kRangeNumber(R"((-?\d+\.?\d*))");
}  // namespace

// When `DisplayValue` cannot parse the text, the first number found anywhere in its normalised
// form is taken.
std::optional<double> LearnedRanges::Learned::number(const std::string& text) {
    std::optional<double> out;
    if (auto v = DisplayValue::parse(text)) {
        out = v->number;
    } else {
        std::string match;
        const std::string normalized = NumberText::normalized(text);
        if (RE2::PartialMatch(normalized, kRangeNumber, &match)) out = text::parseDouble(match);
    }
    if (out && !std::isfinite(*out)) return std::nullopt;
    return out;
}

std::optional<double> LearnedRanges::Learned::minNumber() const {
    // A readout may fall as the raw value rises: "10" at the raw minimum and "0" at the maximum
    // give 0 here. With only one number known, it counts as the minimum only if it came from
    // `minDisplay`.
    auto a = number(minDisplay), b = number(maxDisplay);
    if (a && b) return std::min(*a, *b);
    return a;
}

std::optional<double> LearnedRanges::Learned::maxNumber() const {
    // The counterpart of `minNumber`: a lone number counts only if it came from `maxDisplay`.
    auto a = number(minDisplay), b = number(maxDisplay);
    if (a && b) return std::max(*a, *b);
    return b;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kRangeUnit(R"(-?\d+\.?\d*\s*([a-zA-Z%]+|:1)?)");
}  // namespace

std::optional<std::string> LearnedRanges::Learned::unit() const {
    std::string group;
    // The unit is optional in the pattern, so a bare number matches with an empty group, which is
    // why that is tested too. A normalised "4.0:1" gives ":1".
    if (!RE2::PartialMatch(NumberText::normalized(maxDisplay), kRangeUnit, &group) || group.empty())
        return std::nullopt;
    return group;
}

std::optional<std::string>& LearnedRanges::currentPlugin() {
    return state().currentPlugin;
}

bool& LearnedRanges::probingAllowed() {
    return state().probingAllowed;
}

void LearnedRanges::reset(std::optional<std::filesystem::path> file) {
    State& s = state();
    // Drops the memory without saving; clearing `loaded` makes the next `range` or `learn` read
    // the file again.
    s.cache.clear();
    s.loaded = false;
    s.fileOverride = std::move(file);
}

std::optional<LearnedRanges::Learned> LearnedRanges::range(const std::optional<std::string>& plugin,
                                                           const std::string& label) {
    if (!plugin) return std::nullopt;
    load();
    auto it = state().cache.find(keyOf(*plugin, label));
    if (it == state().cache.end()) return std::nullopt;
    return it->second;
}

std::optional<LearnedRanges::Learned> LearnedRanges::learn(AXBackend& ax, Clock& clock,
                                                           const std::string& plugin,
                                                           const std::string& label, const AXElement& slider,
                                                           const AXElement& readout) {
    load();
    State& s = state();
    const std::string key = keyOf(plugin, label);
    // Looked up before the probing check, so a known range is still given while probing is
    // switched off.
    if (auto it = s.cache.find(key); it != s.cache.end()) return it->second;
    if (!s.probingAllowed) return std::nullopt;
    // Read before anything moves. Without an exact integer there would be no position to put the
    // slider back to.
    const auto rest = exactInt(ax, slider);
    if (!rest) return std::nullopt;
    const auto rawMin = axInt(ax, slider, "AXMinValue"), rawMax = axInt(ax, slider, "AXMaxValue");
    if (!rawMin || !rawMax) return std::nullopt;
    const std::int64_t span = *rawMax - *rawMin;
    // A slider with raw values 0 to 1 is refused; 0 to 2 is the smallest span that is probed.
    if (span < 2) return std::nullopt;

    // An unreadable readout becomes an empty text, which fails the check after the probe if it
    // happens at either end.
    auto readText = [&] { return ControlsViewFallback::readoutText(ax, readout).value_or(""); };
    // Waits up to 0.12 s for the slider to report the new value, then 0.03 s more in either case.
    // A timeout is not reported, so the position is checked again after the last move.
    auto set = [&](std::int64_t raw) {
        ax.setAttributeValue(slider, "AXValue", AXValue(static_cast<double>(raw)));
        const auto until = clock.now() + Clock::seconds(0.12);
        while (exactInt(ax, slider) != raw && clock.now() < until) clock.sleepSeconds(0.005);
        clock.sleepSeconds(0.03);
    };
    // Gives the readout up to 0.15 s to differ from `from`. If it does not, the unchanged text is
    // returned, which is right when the slider already rested at that end.
    auto displayAfterChange = [&](const std::string& from) {
        const auto until = clock.now() + Clock::seconds(0.15);
        std::string now = readText();
        while (now == from && clock.now() < until) {
            clock.sleepSeconds(0.01);
            now = readText();
        }
        return now;
    };

    const std::string before = readText();
    set(*rawMin);
    const std::string minText = displayAfterChange(before);
    set(*rawMax);
    const std::string maxText = displayAfterChange(minText);
    set(*rest);
    // One more attempt to put the slider back before the probe is judged.
    if (exactInt(ax, slider) != rest) set(*rest);
    // Nothing is stored if the slider is not back, an end gave no text, or both ends read alike,
    // since equal texts give no range.
    if (exactInt(ax, slider) != rest || minText.empty() || maxText.empty() || minText == maxText) {
        logTagged("learned-ranges", fmt::format("probe of {} / {} not trusted (before={} now={})", plugin,
                                                label, before, readText()));
        return std::nullopt;
    }
    const Learned learned{minText, maxText};
    auto lo = Learned::number(minText), hi = Learned::number(maxText);
    const auto restNumber = text::parseDouble(text::trimSpaces(NumberText::normalized(before)));
    // The plausibility check needs all three numbers; without them the range is stored on the
    // checks above alone.
    if (lo && hi && restNumber) {
        if (*lo > *hi) std::swap(lo, hi);
        if (*lo < *hi) {
            const double expected =
                *lo + static_cast<double>(*rest - *rawMin) / static_cast<double>(span) * (*hi - *lo);
            // The readout at rest may be off by a quarter of the range from a straight line. With
            // raw 0 to 100 showing 0 to 10 and a rest at raw 50, 5 is expected: a reading of 3 is
            // kept, one of 2 is rejected.
            if (std::fabs(*restNumber - expected) > 0.25 * (*hi - *lo)) {
                logTagged(
                    "learned-ranges",
                    fmt::format(
                        "probe of {} / {} rejected: rests at {} but {}\u2026{} would put raw {} near {:.2f}",
                        plugin, label, before, minText, maxText, *rest, expected));
                return std::nullopt;
            }
        }
    }
    // Stored only after every check, so a rejected probe leaves no entry and a later call may
    // probe again.
    s.cache[key] = learned;
    save();
    return learned;
}

}  // namespace velmora
