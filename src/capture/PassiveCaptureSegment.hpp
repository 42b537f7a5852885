#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"

namespace velmora {

// Result of capturing part of the user's playback: the instances heard, the bar range, duration
// and time, and any notes to pass on to the model.
struct PassiveCaptureSegment {
    // One captured plug-in instance.
    struct Track {
        std::string instanceID;
        std::string name;             // the track name under which the audio was stored
        std::vector<float> envelope;  // RMS envelope of the captured window, 48 values

        bool operator==(const Track&) const = default;
    };

    std::optional<int> startBar;
    std::optional<int> endBar;
    double durationSeconds = 0;
    Clock::TimePoint endedAt{};
    std::vector<Track> tracks;
    std::vector<std::string> notes;

    bool operator==(const PassiveCaptureSegment&) const = default;

    // The names of the tracks, keeping only the first of names equal when lower-cased.
    std::vector<std::string> trackNames() const;
    // "bar 3" or "bars 3–8"; nothing without a start bar.
    std::optional<std::string> barRangeLabel() const;
};

// What the chat window shows while a stretch of playback is being captured.
struct PassiveCaptureLiveState {
    std::optional<int> startBar;
    std::optional<int> currentBar;
    Clock::TimePoint startedAt{};

    bool operator==(const PassiveCaptureLiveState&) const = default;
};

}  // namespace velmora
