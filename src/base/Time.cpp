/*
 * Converts between system-clock time points and UTC text. Both formatters split the time through
 * utcParts. The parser moves one index through the text with readDigits and expect, which step
 * past what they match, then checks the ranges and lets timegm count the seconds. The stamp
 * functions at the end reuse these and put a check of the fixed form in front of the parser.
 */
#include "base/Time.hpp"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

namespace velmora::timefmt {

namespace {
// `month` must be 1 to 12, since it indexes the table; parseIso8601 tests that earlier in the same
// condition. 2000 and 2024 are leap years, 1900 is not.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::tm utcParts(WallTime t, long long& millis) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    long long secs = ms / 1000;
    millis = ms % 1000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 ms
    // the borrow turns 0 s and -1 ms into second -1 and 999 ms, which prints as 23:59:59.999 on 31
    // December 1969.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm parts{};
    gmtime_r(&tt, &parts);
    return parts;
}

// Needs exactly `count` digits from `i` on. On failure `i` and `out` may already have changed, so
// callers give up at once.
bool readDigits(std::string_view s, std::size_t& i, int count, int& out) {
    out = 0;
    for (int k = 0; k < count; ++k) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        out = out * 10 + (s[i] - '0');
        ++i;
    }
    return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}
}  // namespace

std::string iso8601(WallTime t) {
    long long ms = 0;
    auto p = utcParts(t, ms);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                       p.tm_hour, p.tm_min, p.tm_sec);
}

std::string iso8601Fractional(WallTime t) {
    long long ms = 0;
    auto p = utcParts(t, ms);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", p.tm_year + 1900, p.tm_mon + 1,
                       p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, ms);
}

std::optional<WallTime> parseIso8601(std::string_view s) {
    std::size_t i = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(s, i, 4, year) || !expect(s, i, '-') || !readDigits(s, i, 2, month) ||
        !expect(s, i, '-') || !readDigits(s, i, 2, day) || !expect(s, i, 'T') || !readDigits(s, i, 2, hour) ||
        !expect(s, i, ':') || !readDigits(s, i, 2, minute) || !expect(s, i, ':') ||
        !readDigits(s, i, 2, second))
        return std::nullopt;
    // Checked before timegm, which would quietly carry 31 February into March.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    long long nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
        // nine digits the scale is 0: further digits are read but add nothing.
        long long scale = 100000000;
        std::size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    long long offsetSeconds = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!readDigits(s, i, 2, oh)) return std::nullopt;
        if (i < s.size() && s[i] == ':') ++i;
        if (!readDigits(s, i, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC and is subtracted below: 14:00 at
        // "+02:00" is 7200 s ahead, hence 12:00 UTC.
        offsetSeconds = sign * (oh * 3600LL + om * 60LL);
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever the local time zone, and carries a second of 60 into
    // the next minute.
    std::time_t secs = timegm(&parts);
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(secs - offsetSeconds)) +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
    return t;
}

}  // namespace velmora::timefmt

namespace velmora::Timestamp {

std::string format(timefmt::WallTime t) {
    return timefmt::iso8601Fractional(t);
}

std::optional<timefmt::WallTime> parse(std::string_view stamp) {
    // Exactly the written form: three fraction digits and an upper-case Z, no offset.
    constexpr std::size_t kLength = 24;  // "2026-01-01T00:00:00.000Z"
    // The length is tested first, which keeps the fixed positions 19 and 23 inside the text.
    if (stamp.size() != kLength || stamp[19] != '.' || stamp[23] != 'Z') return std::nullopt;
    for (std::size_t i = 20; i < 23; ++i)
        if (!std::isdigit(static_cast<unsigned char>(stamp[i]))) return std::nullopt;
    return timefmt::parseIso8601(stamp);
}

}  // namespace velmora::Timestamp
