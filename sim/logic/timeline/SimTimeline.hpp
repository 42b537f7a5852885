#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"

namespace velmora::sim {

// One region on a track lane: where it starts and ends, in bars (bar 1 begins at 1.0).
struct SimRegion {
    std::string name;
    double startBar = 1;
    double endBar = 2;
    bool muted = false;
    bool selected = false;  // selected in the Tracks area
};

// A position of the playhead as Logic's display shows it (each part counted from 1).
struct SimBarPosition {
    int bar = 1;
    int beat = 1;
    int division = 1;
    int tick = 1;
};

// The project's timeline as data: the transport (playing, recording, cycle, tempo, signature, the
// playhead advancing with the clock), the regions on each track, the view of the Tracks area
// (zoom, scroll, view toggles) and the fault switches of its bad days. The simulator's own
// arithmetic of bars, beats, seconds and pixels lives here.
struct SimTimeline {
    // --- transport ---
    bool playing = false;
    bool recording = false;
    bool cycle = false;
    int cycleStartBar = 5;
    int cycleEndBar = 9;  // the right locator: the cycle covers the bars before it
    double tempo = 120;
    int beatsPerBar = 4;
    int beatUnit = 4;
    // What the control bar's Time Signature display shows in place of "beats/unit" (a numerator
    // written as a sum, such as "2+2/4"); an empty text leaves the display out of the control bar.
    std::optional<std::string> signatureShown;
    int projectEndBar = 64;    // the last bar; the playhead never passes it
    bool timeDisplay = false;  // the LCD shows minutes, seconds and frames instead of bars
    bool globalSolo = false;

    // --- regions, by track id ---
    std::map<int, std::vector<SimRegion>> regions;

    // --- view ---
    double zoom = 0.5;  // the "Horizontal Zoom" slider, 0 … 1
    double scroll = 0;  // the timeline's horizontal scroll bar, 0 … 1
    bool automationShown = false;
    bool libraryShown = false;
    bool editorsShown = false;
    bool mixerShown = false;
    std::map<std::string, bool> inspectorBoxes{{"Region", true}, {"Track", true}};  // name → expanded

    // --- fault switches ---
    int pressesToIgnore = 0;       // transport presses (buttons and keys) ignored before one acts
    bool parked = false;           // Play is lit but the playhead stands still until Play is pressed
    bool narrowWindow = false;     // the control bar shows no Play, Stop or Record buttons
    int transportNesting = 0;      // the control bar holds Stop, Play and Record this many groups deep
    bool lcdHidden = false;        // the control bar shows no playhead display
    bool lcdUnreadable = false;    // the playhead display's sliders show no value (writes still move it)
    bool keypadIgnored = false;    // the keypad's Enter and 0 do nothing
    bool returnIgnored = false;    // Return (Go to Beginning) does nothing
    int cycleKeysToIgnore = 0;     // Cycle key commands (C) ignored before one acts
    bool rulerUnreadable = false;  // the ruler's markers and playhead say nothing
    bool zoomResetsScroll = true;  // a zoom change scrolls the view back to the start
    // Play with Cycle on and the playhead outside the cycle starts at the left locator.
    bool cyclePlaysFromLeftLocator = false;

    // --- arithmetic (the simulator's own) ---
    static constexpr double kFramesPerSecond = 30;
    static constexpr int kDivisionsPerBeat = 4;
    static constexpr int kTicksPerDivision = 240;

    // The playhead in beats from bar 1 beat 1, at the given time (it advances while playing).
    double beatsAt(Clock::TimePoint now) const;
    void setBeats(double beats, Clock::TimePoint now);
    void startPlaying(Clock::TimePoint now);
    void stopPlaying(Clock::TimePoint now);
    SimBarPosition positionAt(Clock::TimePoint now) const;
    double secondsAt(Clock::TimePoint now) const;
    double beatsOfBar(double bar) const { return (bar - 1) * beatsPerBar; }
    double barsOfBeats(double beats) const { return beats / beatsPerBar + 1; }
    double maxBeats() const { return beatsOfBar(projectEndBar); }
    // Screen pixels one bar takes at the current zoom.
    double pixelsPerBar() const;

    // Told every start and stop with the song position in seconds, so that the simulated companion
    // plug-ins hear the same transport (they post while Logic plays).
    std::vector<std::function<void(bool playing, double seconds)>> transportListeners;

    // The playhead's anchor: its position when it last started, stopped or moved.
    double anchorBeats = 0;
    Clock::TimePoint anchorAt{};
};

}  // namespace velmora::sim
