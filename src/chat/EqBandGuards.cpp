/*
 * Finds requested frequency moves that would wipe out an EQ band in use and words a refusal for
 * each. refusals() gathers the moves from the entries, judges each band by its displayed on/off,
 * Gain and Frequency values, and names the free bands in the text. The caller owns `offers` and
 * the turn counter: a refusal stores the current turn under bandKey(), and a move passes once that
 * stored turn is lower than the counter. Both must therefore outlive a single call.
 */
#include "chat/EqBandGuards.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/DisplayValue.hpp"

namespace velmora {

namespace {

// The leading space belongs to the suffix, so that cutting it off leaves the bare band name, which
// is also the label of the band's on/off switch.
constexpr std::string_view kFrequency = " Frequency";

// "Low Shelf Frequency" gives "Low Shelf", while "Low Cut Frequency" gives nothing, so cut bands
// are neither judged nor listed as free.
std::optional<std::string> frequencyBand(const std::string& label) {
    if (!text::endsWith(label, kFrequency)) return std::nullopt;
    std::string band = label.substr(0, label.size() - kFrequency.size());
    if (text::endsWith(band, "Cut")) return std::nullopt;
    return band;
}

// A missing, unreadable or non-finite display all come back as nothing, so callers handle them
// alike.
std::optional<double> number(const std::optional<std::string>& display) {
    if (!display) return std::nullopt;
    auto value = DisplayValue::parse(*display);
    if (!value || !std::isfinite(value->number)) return std::nullopt;
    return value->number;
}

}  // namespace

// The key holds no frequency, so an offer covers the band as a whole and not one particular
// target.
std::string EqBandGuards::bandKey(const std::string& threadID, const std::string& trackName,
                                  const std::string& slotName, const std::string& band) {
    return threadID + "|" + text::lowercase(trackName) + "|" + text::lowercase(slotName) + "|" +
           text::lowercase(band);
}

bool EqBandGuards::judges(const std::string& slotName) {
    const auto low = text::lowercase(slotName);
    return text::startsWith(low, "channel eq") || text::startsWith(low, "linear");
}

// Works from the entries alone, before any plug-in read. It tests neither the slot name nor
// whether the number is finite, so true does not promise that refusals() will find a move.
bool EqBandGuards::hasFrequencyMove(const std::vector<Entry>& entries) {
    for (const auto& [name, value] : entries)
        if (frequencyBand(name) && DisplayValue::parse(value)) return true;
    return false;
}

std::map<std::string, std::string> EqBandGuards::refusals(const Displays& read, const std::string& slotName,
                                                          const std::string& trackName,
                                                          const std::string& threadID,
                                                          const std::vector<Entry>& entries,
                                                          std::map<std::string, std::int64_t>& offers,
                                                          std::int64_t turnCounter) {
    std::map<std::string, std::string> result;
    if (!judges(slotName)) return result;
    struct Move {
        std::string band;
        double frequency = 0;
    };
    std::vector<Move> moves;
    for (const auto& [name, value] : entries)
        if (auto band = frequencyBand(name))
            if (auto parsed = DisplayValue::parse(value); parsed && std::isfinite(parsed->number))
                moves.push_back({*band, parsed->number});
    if (moves.empty()) return result;

    auto display = [&](const std::string& label) -> std::optional<std::string> {
        for (const auto& [l, d] : read)
            if (l == label) return d;
        return std::nullopt;
    };
    // A band whose switch is not in the read counts as off.
    auto isOn = [&](const std::string& band) {
        auto d = display(band);
        if (!d) return false;
        const auto low = text::lowercase(*d);
        return low == "on" || low == "1" || low == "true";
    };
    std::vector<std::string> freeBands;
    for (const auto& [label, shown] : read) {
        auto band = frequencyBand(label);
        if (!band || std::find(freeBands.begin(), freeBands.end(), *band) != freeBands.end()) continue;
        auto gain = number(display(*band + " Gain"));
        // The opposite of the in-use test below: a band that is off, has no readable gain or holds
        // less than 1 dB is free. Keep the two limits equal, or a band could be both refused and
        // offered.
        if (!isOn(*band) || !gain || std::fabs(*gain) < 1.0) freeBands.push_back(*band);
    }
    std::sort(freeBands.begin(), freeBands.end());
    const std::string freeText = freeBands.empty() ? "no band is free; ask the user which move to give up"
                                                   : "free: " + text::join(freeBands, ", ");

    for (const auto& move : moves) {
        const std::string& b = move.band;
        auto gain = number(display(b + " Gain"));
        auto current = number(display(b + " Frequency"));
        // The distance is relative to the current frequency: from 1000 Hz a move to 1200 Hz passes
        // and one to 1300 Hz is judged. Anything unreadable lets the move pass, and the check for
        // zero comes before the division.
        if (!isOn(b) || !gain || std::fabs(*gain) < 1.0 || !current || *current <= 0 ||
            std::fabs(move.frequency - *current) / *current <= 0.2)
            continue;
        // A request that also sets the band's gain to under 0.5 dB or switches the band off gives
        // up the old move on purpose. All entries are searched, so their order does not matter.
        bool takenOut = false;
        for (const auto& [name, value] : entries) {
            if (name == b + " Gain")
                if (auto g = DisplayValue::parse(value); g && std::fabs(g->number) < 0.5) takenOut = true;
            if (name == b) {
                const auto low = text::lowercase(value);
                takenOut = takenOut || low == "off" || low == "0" || low == "false";
            }
        }
        if (takenOut) continue;
        const auto key = bandKey(threadID, trackName, slotName, b);
        // A refusal in turn 7 repeats for retries in turn 7 and lets the band through from turn 8.
        // The offer is not removed then, so later moves of this band in the thread pass too.
        if (auto offered = offers.find(key); offered != offers.end() && offered->second < turnCounter)
            continue;
        offers[key] = turnCounter;
        result[b] =
            b + " on " + slotName + " is in use (" + display(b + " Gain").value_or("?") + " at " +
            display(b + " Frequency").value_or("?") + "); moving it to " +
            fmt::format("{:.0f}", move.frequency) + " Hz would erase that move, so nothing on " + b +
            " was changed. Use a free band for the new move (" + freeText +
            "). If the approved plan REPLACES this move (takes this boost or cut out and puts something "
            "else in), do both halves now: set " +
            b +
            " Gain to 0 dB to take the old move out, and put the new move on a free band. If the user asked "
            "to move THIS band, say what it holds and call again next turn.";
    }
    return result;
}

}  // namespace velmora
