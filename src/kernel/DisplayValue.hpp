#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Parsed form of a display string from Logic or a plug-in (e.g. "-6.0 dB", "2.50 kHz", "4.0:1",
// "-∞", "35 %"): the number normalised to canonical units plus the unit, if any. Writes are
// verified by comparing this parse of the read-back display with the target.
struct DisplayValue {
    // In canonical units: kilohertz as hertz, seconds as milliseconds; ±infinity for "∞" displays.
    double number = 0;
    // "Hz", "ms", "dB", "%", "st", "ct", ":1", or an unrecognised unit as displayed; absent when
    // the display carries none.
    std::optional<std::string> unit;

    // The reading of a displayed text; nothing when no number can be read.
    static std::optional<DisplayValue> parse(std::string_view text);

    // The default agreement tolerance of a unit.
    static double tolerance(const std::optional<std::string>& unit);

    // Whether two readings agree: infinities only with the same infinity; differing units never;
    // otherwise within `tolerance`, by default that of this reading's unit (else the other's).
    bool matches(const DisplayValue& other, std::optional<double> tolerance = std::nullopt) const;

    friend bool operator==(const DisplayValue&, const DisplayValue&) = default;
};

}  // namespace velmora
