#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Json.hpp"
#include "kernel/LogicAXError.hpp"
#include "kernel/PluginViewPreference.hpp"
#include "logic/LogicModels.hpp"
#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"
#include "platform/Geometry.hpp"

namespace velmora {

// Named here only; a file that uses one includes its header, so a change to one of them rebuilds
// only the files that use it.
class AXBackend;
class AXRoleMemo;
struct BusMenuEntry;
class Defaults;
class EventPoster;
struct KnownBusUse;
struct LogicContextSnapshot;
struct MixerSnapshot;
struct MixerStripSnapshot;
struct MixerStripTarget;
class MouseBlockingControl;
class OperatingSystem;
class PluginTransportWitness;
struct RunningApplication;
class WindowServer;
struct WindowSummary;
class Workspace;

// Desktop ports LogicInspector uses to observe and operate Logic Pro.
struct LogicServices {
    AXBackend& ax;
    Workspace& workspace;
    WindowServer& windowServer;
    EventPoster& events;
    Clock& clock;
    // The shield whose mouse blocking the synthetic mouse gestures suspend; none where no shield runs.
    MouseBlockingControl* shield = nullptr;
    // The user defaults (demo-mode window placement); none where no defaults are wired.
    Defaults* defaults = nullptr;
    // What the companion plug-ins see of the transport; none: the process-wide witness.
    PluginTransportWitness* transportWitness = nullptr;
    // Posts (fire-and-forget) a main-thread request to bring our app back to the front, used after
    // a drag in Logic's strip has raised Logic. No-op for a windowless app.
    std::function<void()> activateApplication = nullptr;
    // Names the operating system and its version in diagnostics; none: "unknown".
    OperatingSystem* operatingSystem = nullptr;
};

// Single gateway for everything the app reads from or does to Logic Pro. Calls block: they poll
// with short Clock sleeps and give up at a time or element budget. The implementation is split by
// topic across LogicInspector<Concern>.cpp. Tool handlers are serialised, hence no locking of the
// members.
class LogicInspector {
    // The stored fields whose types this header only names; the public names below refer into it.
    struct Held;
    std::unique_ptr<Held> held_;

  public:
    explicit LogicInspector(LogicServices services);
    ~LogicInspector();
    LogicInspector(const LogicInspector&) = delete;
    LogicInspector& operator=(const LogicInspector&) = delete;

    const LogicServices& services() const { return s_; }

    // --- Application (LogicInspectorApp.cpp) ---------------------------------------------------
    // Finds Logic in the process list: a regular app with a "com.apple.logic" bundle-id prefix, or
    // named "logic", "logic pro" or "logic pro x" (case-insensitive).
    std::optional<RunningApplication> logicApplication() const;
    // The accessibility element of Logic's application, made afresh on each call.
    std::optional<AXElement> logicApplicationElement() const;
    std::optional<std::string> logicAppVersion() const;
    std::optional<int> logicMajorVersion() const;
    // The application rule above, shared with the input shield.
    static bool isLogicApplication(const RunningApplication& app);
    static std::optional<RunningApplication> findLogic(Workspace& workspace);

    // --- Windows, activation and health of the accessibility link (LogicInspectorWindows.cpp) --
    // "AXPreferredLanguage" of Logic, trimmed; nothing when not running, unreadable or empty.
    std::optional<std::string> logicLanguageCode() const;
    // The titles of Logic's windows ("Untitled" for an unreadable one).
    std::vector<std::string> logicWindowTitles() const;
    // Raises Logic and gives it ~1.6 s to come forward; callers proceed regardless of the outcome.
    void activateLogic();
    bool logicIsFrontmost() const;
    // The project's main window (the one showing the Tracks area), by eight rules in order.
    std::optional<AXElement> findMainWindow();
    // The window-server fallback of the main-window search; writes `lastMainWindowRecovery`.
    std::optional<AXElement> hitTestProjectWindow(const AXElement& axApp, Pid pid);
    // An accessibility error code when Logic does not answer reads; nothing when it does.
    std::optional<AXError> probeAXHealth() const;
    // Why no main window was found, in the order: unresponsive, not running, not English, unreadable.
    LogicAXError mainWindowFailure() const;
    // Makes the window Logic's focused window (raising it); false when it did not become focused.
    bool ensureMainWindowIsKey(const AXElement& window);
    // Title of a window that would steal key presses aimed at the main window, if any.
    std::optional<std::string> windowBlockingKeyboard(const AXElement& mainWindow);
    // What a dialog or sheet in front of the project says; nothing when none is open.
    std::optional<std::string> openDialogText() const;
    // Moves and resizes the main window to a frame in window-system coordinates (bottom-left origin).
    bool placeLogicMainWindow(Rect frame);
    WindowHandle describeWindow(const AXElement& window) const;
    // "AXTitle" of a window, or the empty text.
    std::string windowTitle(const AXElement& window) const;

    // --- Health document (LogicInspectorHealth.cpp) -------------------------------------------
    // Window list (frames, focus) of the given Logic process.
    std::vector<WindowSummary> loadAccessibilityWindows(const RunningApplication& logic) const;
    // Logic's state for the health document; windows are read only with includeAccessibilityData.
    LogicContextSnapshot snapshot(bool includeAccessibilityData) const;

    // --- Track headers and folders (LogicInspectorHeaders.cpp) ----------------------------------
    // The track headers of a window's Tracks area, sorted by track number, one per number; empty
    // when none were found. Walks within time and element budgets; writes `lastHeaderWalkNote` and
    // `headerWalkTimedOutEmpty`.
    std::vector<TrackHeader> findTrackHeaders(const AXElement& window);
    // The element described "Tracks header" (breadth-first, within 2 s and 1,500 elements).
    std::optional<AXElement> tracksHeaderGroup(const AXElement& window) const;
    // "Track N “Name”…" → (N, Name); nothing when the text is no track description.
    static std::optional<std::pair<std::int64_t, std::string>> parseTrackDescription(
        std::string_view description);
    // The headers with their folder nesting level, from the headers' x positions (12 points a level).
    std::vector<TrackHeaderWithIndent> findTrackHeadersWithIndent(const AXElement& window);
    // A folder's disclosure state: true expanded, false collapsed, nothing when unknown.
    std::optional<bool> isFolderExpanded(const TrackHeader& header) const;
    // Expands/collapses the selected folder via Ctrl-Cmd-Right/Left, then checks its disclosure
    // triangle. The returned message is model-facing. If the triangle can't be read we cannot
    // confirm the change and report failure.
    struct FolderResult {
        bool success = false;
        std::string message;
        bool changed = false;  // the disclosure state was changed by this call
    };
    FolderResult setFolderExpanded(const TrackHeader& header, bool expanded);

    // --- The Inspector and its strip (LogicInspectorStrip.cpp) -----------------------------------
    // Channel-strip area inside the Inspector: a "Mixer" layout area no wider than 400 pt that is
    // not part of the Mixer window. nullopt if the Inspector has no strips showing.
    std::optional<AXElement> inspectorMixerArea(const AXElement& window) const;
    // The selected track's Inspector strip (the area's first child).
    std::optional<AXElement> firstMixerStrip(const AXElement& window) const;
    // The output channel's name: the strip with the "bounce" button, a master-like strip name, the
    // name last found in the same window, else "Stereo Out". Never empty.
    std::string outputTrackName(const AXElement& window);
    std::string outputTrackName();
    // Whether the Inspector's first strip is the output channel (polls up to 1.5 s).
    bool selectedStripIsOutput(const AXElement& window);
    TrackAudibilitySnapshot trackAudibilitySnapshot();
    // The selected track's Inspector strip as text keys; {"error": …} when it cannot be read.
    StripData readChannelStrip(const AXElement& window) const;
    // Adds what the element and its descendants show to `strip`, down to `maxDepth`.
    void readStripData(const AXElement& element, StripData& strip, int depth, int maxDepth) const;
    // The bus number of a send row's description ("Bus 3", "B 12"); nothing for anything else.
    static std::optional<int> sendRowBusNumber(std::string_view description);
    // The routing buttons of the Inspector's first strip: the track's output and its input bus.
    std::optional<std::string> readTrackOutput(const AXElement& window) const;
    std::optional<std::string> readTrackInputBus(const AXElement& window) const;
    // Selects the track and waits until the Inspector strip shows it (retrying once by number);
    // Logic's main window when it does, nothing when it does not.
    std::optional<AXElement> selectAndVerifyTrack(const std::string& reference);

    // --- Posted keys, text and mouse (LogicInspectorInput.cpp) ----------------------------------
    // Key events carry kPostedEventMarker; each writes a line to the playhead trace.
    // `posting`, when given, turns true once the key-down went out (after Logic was found, the trace
    // written and the key-down posted): from then on the key may be down in Logic, whatever throws.
    void pressKey(std::uint16_t virtualKey, bool* posting = nullptr);
    void pressKeyChord(std::uint16_t virtualKey, std::uint64_t modifiers);
    // One key pair per character (grapheme cluster) carrying its text; false when Logic is not running.
    bool typeStringIntoLogic(const std::string& text, double perCharDelay);
    // The whole text as one key pair; false when Logic is not running. Text that is empty once
    // control characters are removed posts nothing.
    bool postUnicodeStringToLogic(const std::string& text);
    void mouseClickInLogic(Point point, ClickMode mode);
    void hoverThenClickInLogic(Point hoverStart, Point target);
    void mouseDragInLogic(Point from, Point to, int steps);
    // The name of a virtual key code in trace lines ("Space", "Up", "vk99").
    static std::string keyCodeName(std::uint16_t virtualKey);

    // --- Element finders and opened menus (LogicInspectorElements.cpp) -------------------------
    // Pre-order subtree search on trimmed, exact "AXDescription". Depth is counted from the root
    // (`depth` 0), and a limit of N covers it plus N-1 levels beneath; earliest match is returned.
    std::optional<AXElement> findDescendant(const AXElement& root, const std::string& description,
                                            const std::optional<std::string>& role, int maxDepth,
                                            int depth = 0) const;
    // The frame of the first element so described; nothing when it has no position or size.
    std::optional<Rect> findElementFrame(const AXElement& root, const std::string& description, int maxDepth,
                                         int depth = 0) const;
    std::optional<AXElement> findSlider(const AXElement& root, const std::string& description, int maxDepth,
                                        int depth = 0) const;
    // Writes the first slider so described with raw convergence; false when none was found, the
    // value is not a finite number an accessibility value carries exactly, or it did not land.
    bool setSliderValue(const AXElement& root, const std::string& description, double value, int maxDepth,
                        int depth = 0);
    // Presses the first button or checkbox whose description or title is `description`.
    bool findAndClickButton(const AXElement& root, const std::string& description, int depth, int maxDepth);
    // The first menu button whose lower-cased description equals `needle` (given lower-cased).
    void findMenuButtonRecurse(const AXElement& element, const std::string& needle,
                               std::optional<AXElement>& result, int depth, int maxDepth) const;
    // The first direct child whose description equals `description` without regard to case.
    std::optional<AXElement> findChildButton(const AXElement& parent, const std::string& description) const;
    // Several attributes in one round trip when possible; one entry per name, absent when unreadable.
    std::vector<std::optional<AXValue>> copyAttributes(const AXElement& element,
                                                       const std::vector<std::string>& names) const;
    std::pair<std::optional<std::string>, std::optional<std::vector<AXElement>>> copyDescriptionAndChildren(
        const AXElement& element) const;
    // "AXPosition" and "AXSize"; zero parts when unreadable.
    Rect frameForElement(const AXElement& element) const;
    // Whether a menu is open under the element (a direct child of role "AXMenu").
    bool hasMountedMenu(const AXElement& element) const;
    // In the open menu that lists `otherThan`, the first enabled, titled item with another title.
    std::optional<AXElement> firstMenuItem(const AXElement& menuButton, const std::string& otherThan) const;
    // A menu item by title (any case) under the menu bar, then each window, then the focused element.
    std::optional<AXElement> findMenuItemByTitle(const AXElement& axApp, const std::string& title,
                                                 int maxDepth) const;
    // Opens the button's menu, presses the wanted item (or the first other one) and waits for the
    // menu to close. When no item shows within 2 s, closes the menu with Escape and answers false.
    bool pressMenuItemInOpenedMenu(const AXElement& menuButton, const std::string& itemTitle,
                                   const std::optional<std::string>& orFirstItemOtherThan,
                                   const AXElement& axApp);
    // Milliseconds per "AXRole" read over `samples` reads; nothing for fewer than one sample.
    std::optional<double> axLatencyMilliseconds(const AXElement& element, int samples) const;

    // --- Track resolution and keyboard selection (LogicInspectorTracks.cpp) ---------------------
    // A track reference resolved against the Tracks area: exactly one header, or why not.
    struct TrackResolution {
        // A name shared by several tracks: the first match's name and every match's number.
        struct Duplicate {
            std::string name;
            std::vector<std::int64_t> trackNumbers;
        };
        std::optional<TrackHeader> header;
        std::vector<std::string> availableNames;
        std::optional<Duplicate> duplicate;
        std::optional<LogicAXError> readFailure;

        // The explanation for the language model; nothing when a track was resolved.
        std::optional<std::string> errorMessage(const std::string& name) const;
    };
    // A selected track and the main window it was selected in.
    struct SelectedTrack {
        TrackHeader header;
        AXElement mainWindow;
        // How many headers of the list the selection was made from carry the track's name.
        std::size_t headersOfItsName = 1;
    };
    // Trimmed; a reference beginning "#N" keeps only that.
    static std::string normalizeTrackRef(std::string_view reference);
    // N for a reference that begins "#N" (decimal digits that read as a number), else nothing.
    static std::optional<std::int64_t> trackNumberOf(std::string_view reference);
    // "#N" by track number, else the exact name (trimmed, any case), else the name without a
    // trailing bracketed note. A shared name is reported, never guessed.
    TrackResolution resolveTrack(const std::string& reference);
    // Resolves and selects the track with the arrow keys (one retry); nothing unless verified.
    std::optional<SelectedTrack> selectTrack(const std::string& reference);
    // Moves the selection to the target with Up and Down arrows and verifies it landed.
    bool selectTrackViaKeyboard(const TrackHeader& target, const AXElement& mainWindow);
    // Shows the Inspector (key I) when its channel strip area is missing.
    bool ensureInspectorOpen(const AXElement& mainWindow);

    // --- Control-bar transport (LogicInspectorTransport.cpp) ----------------------------------
    // Text keys "isPlaying", "isRecording", "globalSolo", "cycleEnabled", "cycleStartBar",
    // "cycleEndBar", "tempo", "timeSignature"; keys whose control wasn't located are omitted.
    using TransportReading = json::Json;
    // One walk of the window (8 s, 6,000 elements, depth 12); a tripped budget gives what was found.
    TransportReading readTransport(const AXElement& window);
    // The window's direct children described "Control Bar", in child order.
    std::vector<AXElement> controlBarRoots(const AXElement& window) const;
    // Leading integer found in the text (first digit run that parses).
    static std::optional<std::int64_t> firstInteger(std::string_view text);
    // Whether Logic plays, from the control bar's cached Play element; nothing when unreadable.
    std::optional<bool> transportPlayingState(const AXElement& window);

    // --- Playhead position and moves (LogicInspectorPlayhead.cpp) -----------------------------
    // The "Playhead Position" groups of the window (cached per window, revalidated by description).
    std::vector<AXElement> collectAllPlayheadGroups(const AXElement& window, int depth, int maxDepth);
    // The LCD's bar, beat, division and tick as far as readable; nothing when none is.
    std::optional<std::vector<std::int64_t>> playheadFingerprint(const AXElement& window);
    std::optional<std::int64_t> currentBar(const AXElement& window);
    // The LCD's bar from the lowest group that gives one, else the ruler's playhead.
    std::optional<std::int64_t> currentPlayheadBar(const AXElement& window);
    std::optional<std::int64_t> rulerPlayheadBar(const AXElement& window);
    // Moves the playhead to the start of a beat through the LCD (or the time display); true when the
    // bar landed.
    bool movePlayhead(std::int64_t bar, std::int64_t beat, const AXElement& window);
    // Checks whether the playhead sits on the final bar, restoring its position afterwards.
    std::optional<bool> playheadIsAtProjectEnd(const AXElement& window);
    // Play element lit and the LCD moving (an unreadable LCD trusts the element).
    bool transportIsRolling(const AXElement& window);
    // Whether the LCD moves, over up to about 0.9 s; nothing when it cannot be read.
    std::optional<bool> playbackIsRolling(const AXElement& window);

    // --- Play and stop with verification (LogicInspectorPlayback.cpp) -------------------------
    enum class TransportVerdict { verified, notVerified, unverifiable };
    // `method` names the rung that decided: "already", "play-from-parked", "button",
    // "button-rekeyed", "keypad", "keypad-retry", "keypad-lcd-still", "keypad-late",
    // "already-plugin", "keypad-plugin", "space-key", "space-key-late" (all ok), or
    // "state-unknown", "activate-timeout", "none" (failed).
    struct TransportResult {
        bool ok = false;
        std::string method;
    };
    // Starts or stops playback and reports success only once a witness saw the change; writes
    // `lastTransportTrace`.
    TransportResult setTransportPlaying(bool playing, const AXElement& window);

    // --- Timeline bar calibration (LogicInspectorCalibration.cpp) -----------------------------
    // bar(x) = (x - barOneX) / pixelsPerBar + 1.
    struct TimelineCalibration {
        double pixelsPerBar = 0;
        double barOneX = 0;
    };
    struct CalibrationOutcome {
        enum class Kind { Calibrated, NotMeasured, NotCalibrated };
        Kind kind = Kind::NotCalibrated;
        std::string method;  // "ruler markers", "start marker + playhead", "Playhead probe"
        TimelineCalibration calibration;
    };
    // From the ruler's Start and End Markers, checked against the cycle region or the playhead.
    std::optional<TimelineCalibration> rulerMarkerCalibration(const AXElement& window);
    // The calibration of the view as it is: markers, the Start Marker with the playhead, or (only
    // while Logic is stopped) playhead probes, after which the playhead goes back.
    CalibrationOutcome calibrateTimeline(const AXElement& window, Rect contentsFrame);

    // --- Arrangement reading (LogicInspectorArrangement.cpp) -----------------------------------
    // A header row ("calibration" or "note"), possibly a partial-read note, then one row per track
    // ("trackNumber", "name", "hasContent", "spans", "spansUnknown", "trackMuted"); or one "error" row.
    using ArrangementRow = json::Json;
    std::vector<ArrangementRow> readArrangement(const AXElement& window,
                                                const std::optional<std::string>& trackName = std::nullopt);
    // The widest horizontal scroll bar of the window (down to depth 9).
    std::optional<AXElement> horizontalTimelineScroller(const AXElement& window);
    // The lanes of the headers found by hit tests across the contents, in header order.
    std::vector<AXElement> trackLanesByHitTest(const std::vector<TrackHeader>& headers,
                                               const AXElement& contents, Rect contentsFrame);
    static bool carriesMuteFlag(std::string_view text);

    // --- View toggles (LogicInspectorViewToggles.cpp) ------------------------------------------
    // The button or checkbox whose trimmed description is exactly `name` (cached per window; a name
    // searched in vain is trusted missing for 120 s).
    std::optional<AXElement> findViewToggle(const std::string& name, const AXElement& window);
    // The toggle's value ("0"/"1") before and after, and whether it was pressed.
    struct TogglePress {
        std::optional<std::string> before;
        std::optional<std::string> after;
        bool pressed = false;
    };
    // Presses the toggle unless it already reads the wanted state (no wanted state: always).
    TogglePress pressToggle(const std::string& name, const AXElement& window, std::optional<bool> desiredOn);

    // --- Per-turn preflight (LogicInspectorPreflight.cpp) --------------------------------------
    // Record of the preflight's changes; end-of-turn reverts only these.
    struct PreflightSnapshot {
        bool openedInspector = false;
        bool hidAutomation = false;
    };
    // Snapshots the window layout, opens the Inspector, hides automation lanes.
    PreflightSnapshot preflightForAgentTurn();
    // Turn cleanup: unfolds boxes that were folded during the turn and restores automation lanes
    // if the preflight hid them. Leaves the Inspector as is.
    void finishAgentTurn(const PreflightSnapshot& snapshot);
    // Folds every expanded Inspector box; true when at least one was folded.
    bool collapseInspectorBoxes(const AXElement& window);
    // Reopens the boxes folded this turn that are still folded.
    void restoreInspectorBoxes(const AXElement& window);
    // One box of the Inspector's column: its header button and whether it is expanded.
    struct InspectorBox {
        std::string name;
        AXElement element;
        bool expanded = false;
    };
    std::vector<InspectorBox> inspectorBoxButtons(const AXElement& window);

    // --- The Mixer window session (LogicInspectorMixerSession.cpp) ------------------------------
    // Nestable session. The outermost begin opens the Mixer window (or finds it and resizes it);
    // the outermost end closes it if we opened it, otherwise puts the user's frame back, and
    // invalidates the cached snapshot. begin returns true once the pane is reachable and the
    // nesting count was taken; every true begin needs one matching end.
    bool beginMixerSession();
    void endMixerSession() noexcept;
    std::optional<AXElement> openMixerSurface();
    void sizeMixerWindowToLogic(const AXElement& mixerWindow);
    void closeMixerSurface();
    // The first of Logic's windows whose title contains "Mixer" (case counts).
    std::optional<AXElement> floatingMixerWindow() const;
    // The Mixer's pane (a "Mixer" layout area more than 400 points wide) inside a window.
    std::optional<AXElement> findMixerPaneArea(const AXElement& window) const;
    // The pane of the floating Mixer window, else of the project main window.
    std::optional<AXElement> mixerPaneLookup();

    // --- Send slots and bus menus (LogicInspectorMixerSends.cpp) --------------------------------
    // "Bus 3", "bus3", "B 12", "b7", "5" → the number; nothing for anything else.
    static std::optional<int> busNumber(std::string_view request);
    // "Bus 12" → "B 12", the label's narrow-strip form; any other label unchanged.
    static std::string compactBusForm(const std::string& label);
    // The strip's send row (a direct child group) for a bus.
    std::optional<AXElement> sendGroup(const AXElement& strip, int busNumber) const;
    // The strip's empty send slot: of its "send button" children the tallest, then the topmost.
    std::optional<AXElement> emptySendButton(const AXElement& strip) const;
    // Send rows and "send knob" sliders below `root`, in pre-order walk order.
    void collectSendRowElements(const AXElement& root, std::vector<AXElement>& groups,
                                std::vector<AXElement>& knobs, int depth, int maxDepth) const;
    // Which knob belongs to the send row at `groupIndex`: largest vertical overlap, else the same
    // rank from the top when the counts agree, else the nearest centre within 6 points.
    static std::optional<std::size_t> pairedSendKnobIndex(std::size_t groupIndex,
                                                          const std::vector<Rect>& groupFrames,
                                                          const std::vector<Rect>& knobFrames);
    // The strip's send labels ("Bus 3"), each once, at most 24.
    std::vector<std::string> collectSendLabels(const AXElement& strip) const;
    // The open menu that lists an item titled `marker` ("No Send", "No Output"), among Logic's
    // windows (breadth first) or above the focused element.
    std::optional<AXElement> openRoutingMenu(const AXElement& axApp, const std::string& marker) const;
    // Clicks the free send slot and allows 1.5 s for its menu to open; the caller uses and dismisses
    // it. A menu that turns up too late is dismissed here.
    std::optional<AXElement> openSendMenu(const AXElement& emptySlot);
    // The bus items of an open routing menu and its submenus (two levels), by number.
    std::vector<BusMenuEntry> readBusMenu(const AXElement& menu) const;
    // Opens the submenus above a bus item, outermost first.
    void revealMenuPath(const AXElement& item, const AXElement& menu);

    // --- Mixer strips (LogicInspectorMixerStrip.cpp) --------------------------------------------
    // One Mixer channel strip as a record; nothing when it has no readable, non-empty name.
    std::optional<MixerStripSnapshot> parseMixerStrip(const AXElement& strip) const;
    // A group that is an insert slot: a plug-in's name with "open" and "bypass" children.
    bool isInsertSlotGroup(const AXElement& group, const std::string& description) const;
    // The first child whose lower-cased description equals `description` (given lower-cased).
    std::optional<AXElement> firstChild(const AXElement& element, const std::string& description) const;

    // --- Mixer snapshot reading (LogicInspectorMixerSnapshot.cpp) -------------------------------
    // Pages through the whole Mixer in a session and caches the result; nothing without a pane.
    std::optional<MixerSnapshot> readMixerSnapshot();
    // The cached snapshot when it is at most `maxAge` seconds old and not dirty, else a fresh read.
    std::optional<MixerSnapshot> cachedMixerSnapshot(double maxAge);
    // Seconds since this run read the cached snapshot, on the monotonic clock; none without one or
    // for a snapshot this run did not read.
    std::optional<double> mixerSnapshotAge() const;
    // Stamps strips just read (wall and monotonic time, the session now open) and caches them.
    const MixerSnapshot& keepMixerSnapshot(std::vector<MixerStripSnapshot> strips, bool paneWasOpen);
    // Every strip of the pane in its child order, paging with the scroll wheel and scrolling back.
    std::vector<MixerStripSnapshot> readAllStripsPaging(const AXElement& area);
    // The strip at `index` of the pane, scrolled fully into view.
    std::optional<AXElement> ensureStripVisible(std::size_t index, const AXElement& area);
    // Scrolls the pane with pixel scroll-wheel events at a point no other Logic window covers. False,
    // with nothing posted, when the pane's frame cannot be read (Logic gone) as the scroll begins or
    // just before the events go out.
    bool scrollMixerPane(double dx, double dy, const AXElement& area);
    Point mixerScrollPoint(Rect paneFrame) const;
    std::set<std::size_t> visibleStripIndices(const AXElement& area,
                                              const std::vector<AXElement>& strips) const;
    // Two readings of one strip: the existing values win, flags are or-ed, new sends and plug-ins
    // (more than 4 points from the known ones) are added.
    static MixerStripSnapshot mergeStrip(const MixerStripSnapshot& existing, const MixerStripSnapshot& newer);

    // --- Mixer strip targets and fader writes (LogicInspectorMixerTargets.cpp) -----------------
    // A track's strip in the Mixer, by name or "#N"; nothing when absent or shared by several.
    std::optional<MixerStripTarget> mixerStripTarget(const std::string& reference);
    // How many of the Mixer's strips carry `name`, in a read made during the Mixer session open now:
    // the Mixer is read again when the snapshot kept was read before the session began. Nothing
    // outside a session or without a Mixer pane.
    std::optional<std::size_t> mixerStripsNamedInThisSession(const std::string& name);
    // Whether `name` is shared by several tracks: more than one track header carries it, or more than
    // one strip of a Mixer read made during the Mixer session open now carries it (the strips include
    // the hidden tracks of closed folders, auxes and the output; the two counts are never added).
    // Outside a session the Mixer is opened for the count when `mayOpenMixer` and the headers carry the
    // name at most once. `headers`: a list the caller has just read, read here when not given (empty
    // counts as unreadable). Nothing when neither the headers nor the strips could be read.
    std::optional<bool> trackNameShared(const std::string& name, bool mayOpenMixer,
                                        const std::vector<TrackHeader>* headers = nullptr);
    // The strip's insert slots, top to bottom.
    struct InsertSlot {
        std::string name;
        AXElement element;
        bool isBypassed = false;
    };
    std::vector<InsertSlot> mixerInsertSlots(const AXElement& strip) const;
    std::vector<std::string> mixerSendLabels(const AXElement& strip) const;
    struct MixerVolumeResult {
        bool success = false;
        std::optional<double> actualDb;
    };
    // Drives the strip's volume fader to a level and verifies it (-60 dB or lower: silence).
    MixerVolumeResult setMixerVolumeToDb(const AXElement& strip, double targetDb);
    std::optional<AXElement> stripChild(const AXElement& strip, const std::string& role,
                                        const std::vector<std::string>& descriptions) const;
    // The dB number an element displays; minus infinity for "inf" or "∞".
    std::optional<double> dbFromDescription(const AXElement& element) const;
    // The displayed dB once two readings 0.08 s apart agree (at most 0.5 s).
    std::optional<double> stableFaderDb(const AXElement& fader);
    std::optional<double> mixerRawValue(const AXElement& element) const;
    // Track-name comparison used everywhere: trim, then compare case-insensitively.
    static bool sameTrackName(std::string_view a, std::string_view b);
    // How many of the headers carry `name`, compared as above.
    static std::size_t headersNamed(const std::vector<TrackHeader>& headers, std::string_view name);

    // --- Buses in use and missing-send guidance (LogicInspectorMixerBuses.cpp) -----------------
    using StripProvider = std::function<std::optional<AXElement>()>;
    // From the cached snapshot alone: which aux takes which bus, which buses are sent to.
    KnownBusUse knownBusUse() const;
    // "Bus 3 → Drum Verb" for each bus with a known aux, read from the strip's send menu.
    std::optional<std::vector<std::string>> busesInUse(const StripProvider& strip);
    static std::string missingSendMessage(const std::string& track, const std::string& request,
                                          const std::vector<std::string>& existingSends,
                                          const std::optional<std::vector<std::string>>& busesInUse,
                                          const std::string& tool);

    // --- Send creation and levels (LogicInspectorSends.cpp, LogicInspectorSendLevels.cpp) ------
    // A send found or made by `ensureSend`.
    struct SendCreation {
        std::string bus;  // "Bus 4"
        std::optional<std::string> target;
        bool created = false;
        std::string message;
        std::vector<std::string> busesInUse;  // "Bus N → name" of the menu before the send was made
    };
    struct SendCreationResult {
        std::optional<SendCreation> creation;
        std::optional<std::string> error;
        std::optional<std::string> resolvedName;  // the Inspector form only
    };
    // Makes sure the strip sends to the bus the request names ("Bus 3", an aux name, "new"),
    // creating the send through Logic's send menu and watching the strip until it shows.
    SendCreationResult ensureSend(const StripProvider& strip, const std::string& stripName,
                                  const std::string& request);
    SendCreationResult ensureSendViaInspector(const std::string& trackName, const std::string& request);
    // The menu entry a request names: a fresh bus for "new", "free", "unused", "next"; a bus number;
    // else an aux name (exact, then contained, without regard to case).
    static std::optional<BusMenuEntry> resolveBusRequest(const std::string& request,
                                                         const std::vector<BusMenuEntry>& entries,
                                                         const std::set<int>& busesSentTo);

    // The outcome of driving a send knob; `success` only when the level landed within 1 dB of the
    // target (or the send is off when off was asked for).
    struct SendDriveResult {
        bool success = false;
        std::optional<double> before;
        std::optional<double> after;
        std::string message;
    };
    struct FoundSend {
        AXElement strip;
        AXElement group;
        AXElement knob;
    };
    // The level knob paired with a send row of the strip.
    std::optional<AXElement> sendKnob(const AXElement& group, const AXElement& strip) const;
    // A knob's level from its display; minus infinity for an off send.
    std::optional<double> readKnobDb(const AXElement& knob) const;
    // Drives a knob to a level: off at -60 dB or below; otherwise a bracketing search of the raw
    // range that never jumps to the ends, then secant steps to within 0.1 dB.
    SendDriveResult driveSendKnob(const AXElement& knob, const std::string& trackName,
                                  const std::string& busLabel, double targetDb);
    // The first send row below `root` described with the label (or its narrow form "B 3").
    std::optional<AXElement> findSendGroup(const AXElement& root, const std::string& busLabel, int maxDepth,
                                           int depth = 0) const;
    // The selected track's send by label on the Inspector strip, looked for up to 1.2 s.
    std::optional<FoundSend> settleFindSendKnob(const AXElement& mainWindow, const std::string& busLabel);
    SendDriveResult setSendKnobToDb(const std::string& trackName, const std::string& busLabel,
                                    double targetDb);
    // The raw readings of a send's knob, found by its bus label on the track's strip:
    // {"bus", "value", "valueDescription", "minValue", "maxValue", "supportedActions"} with NaN or
    // empty for what cannot be read, or {"error"}.
    json::Json readSendKnobValue(const std::string& trackName, const std::string& busLabel);
    // Touches a send (increment, decrement) so that Logic shows the bus's aux beside the track's
    // strip; a level that drifted is driven back. {"ok", "bus", "track"} or {"error"}.
    json::Json clickSendByBusLabel(const std::string& trackName, const std::string& busLabel);

    // --- Track output routing (LogicInspectorOutput.cpp) ----------------------------------------
    struct OutputChange {
        std::string track;
        std::string before;
        std::string after;
        std::optional<int> busNumber;
        std::optional<std::string> auxName;
        bool changed = false;
        bool createdAux = false;
    };
    struct OutputChangeResult {
        std::optional<OutputChange> change;
        std::optional<std::string> error;
    };
    // Sets a track's output to a bus, an aux by name, a fresh bus or the Stereo Out, refusing a
    // route back into the strip itself, and verifies it by reading the Output slot again.
    OutputChangeResult setTrackOutput(const std::string& trackName, const std::string& request);
    std::optional<AXElement> outputSlot(const AXElement& strip) const;
    std::string slotText(const AXElement& slot) const;
    // The aux the selected track outputs to, shown beside it in the Inspector: (bus, aux name).
    std::optional<std::pair<std::string, std::string>> outputAuxBesideSelectedTrack(
        const AXElement& mainWindow);
    std::optional<std::string> outputOfAuxBesideSelectedTrack(const AXElement& mainWindow) const;

    // --- Master and bus arrange tracks (LogicInspectorArrangeTracks.cpp) -----------------------
    std::optional<AXElement> trackMenuBarItem(const AXElement& axApp) const;
    // The Track menu's titled items, in menu order.
    std::vector<std::pair<std::string, AXElement>> trackMenuItems(const AXElement& axApp) const;
    // Reveals the output channel as an Arrange track and verifies it: {"message",
    // "arrange_track_name"} or {"error"[, "logicVersion"]}.
    json::Json ensureMasterArrangeTrack();
    json::Json ensureBusArrangeTrack(const std::string& trackName, const std::string& busLabel);
    json::Json surfaceRightInspectorStrip(const std::string& trackName, const std::string& busLabel);
    std::optional<AXElement> findAutomationPowerCheckbox(const AXElement& window,
                                                         std::size_t stripIndex) const;

    // --- Track rename (LogicInspectorRename.cpp) -------------------------------------------------
    struct RenameResult {
        bool success = false;
        std::string message;
        std::optional<std::string> actualName;
    };
    // Renames a track through Track > Rename Track; the name is typed only into the focused rename
    // field of Logic in front, and the result is success only when the headers show the new name.
    RenameResult renameTrack(const std::string& currentName, const std::string& newName);

    // --- Accessibility state dump (LogicInspectorDump.cpp) ---------------------------------------
    // Diagnostic text dump of Logic's accessibility state (processes, windows, focus, Track menu,
    // headers, Inspector strips), capped at 12 s, an element budget and `maxChars`.
    std::string axStateDump(std::size_t maxChars);

    // --- Track header buttons (LogicInspectorHeaderButtons.cpp) --------------------------------
    // What a header button write achieved. Only `reached` and `alreadySet` are success; a button
    // whose value cannot be read reads as off.
    enum class HeaderButtonOutcome { reached, alreadySet, notReached, buttonNotFound, noKeyCommand };
    struct HeaderButtonResult {
        HeaderButtonOutcome outcome = HeaderButtonOutcome::buttonNotFound;
        std::optional<bool> stateNow;  // the header button's state last read; nothing when not found
        bool success() const {
            return outcome == HeaderButtonOutcome::reached || outcome == HeaderButtonOutcome::alreadySet;
        }
    };
    // Sets the header's mute or solo button to `desiredState` through the Inspector strip's button
    // when the Inspector shows the track, else Logic's key command (one retry), and reads the header
    // back. The caller selects the track first.
    HeaderButtonResult clickTrackHeaderButton(const TrackHeader& header, const std::string& buttonHint,
                                              bool desiredState, const AXElement& window);
    // A toggle's state: on for 1, "1" or "on" (any case), off for other readable values, nothing
    // when the value cannot be read.
    std::optional<bool> toggleState(const AXElement& button) const;

    // --- Inspector volume and pan (LogicInspectorVolumePan.cpp) ---------------------------------
    bool setTrackVolume(const AXElement& window, double value);
    bool setTrackPan(const AXElement& window, double value);
    struct VolumeDbResult {
        bool success = false;
        std::optional<double> actualDb;
    };
    // Drives the Inspector fader until its readout shows the level (-60 dB or lower: the bottom).
    VolumeDbResult setTrackVolumeToDb(const AXElement& window, double targetDb);
    // The level the readout shows now; minus infinity for silence, nothing when it shows no level.
    std::optional<double> readCurrentVolumeDb(const AXElement& window);
    // The level text rule of the readout ("-6.0 dB", "-6,0", "-∞", "-inf").
    static std::optional<double> parseLevelText(const std::string& title);

    // --- Insert slot scan (LogicInspectorInsertSlots.cpp) ---------------------------------------
    // The filled insert slots of the strip the window's Inspector shows, top to bottom, from one scan.
    std::vector<PluginSlot> findTrackPluginSlots(const AXElement& window);
    // Scans until two consecutive scans name the same chain (an empty chain only after three empty
    // scans), or returns the last scan when `deadline` seconds have passed.
    std::vector<PluginSlot> findTrackPluginSlotsSettled(const AXElement& window, double deadline);
    void findPluginSlots(const AXElement& element, std::vector<PluginSlot>& slots, int depth, int maxDepth);
    // A shortened slot label ("adlimit") as the plug-in's name; any other label unchanged.
    static std::string expandContractedSlotName(const std::string& name);
    // Whether an insert slot's name is the companion plug-in's.
    static bool isVelmoraSlot(const std::string& name);

    // --- Plug-in chain edits: insertion, reordering, removal, the companion's place -------------
    // Chain-edit result: ok flag plus a model-facing message.
    struct ChainEditResult {
        bool success = false;
        std::string message;
    };
    // Adds `pluginName` to the Inspector strip's chain at `slotIndex` (unset or -1 means append,
    // still ahead of the companion), via Logic 12's search picker with the insert menus as fallback,
    // and closes the window that opens. Succeeds only if re-reading the chain shows one slot more;
    // the message reports what Logic actually inserted (LogicInspectorPluginInsertion.cpp).
    ChainEditResult addPlugin(const AXElement& window, const std::string& pluginName,
                              std::optional<int> slotIndex, bool positionedOnly, bool madeRoom);
    // The refusal text for a Logic older than version 12; nothing when the version is unknown or newer.
    std::optional<std::string> addPluginVersionRefusal() const;
    static std::string insertSlotsFullMessage(const std::string& pluginName,
                                              const std::vector<std::string>& chain);
    // Moves the plug-in at `fromIndex` to `toIndex` by dragging its slot, retrying once; success
    // only when the whole chain reads as asked (LogicInspectorPluginReorder.cpp).
    ChainEditResult reorderPluginAttempt(const AXElement& window, std::int64_t fromIndex,
                                         std::int64_t toIndex, bool madeRoom);
    std::optional<ChainEditResult> verifyAndMaybeSummarize(const AXElement& window,
                                                           const std::string& movingPluginName, int toIndex,
                                                           const std::vector<std::string>& expectedChain);
    // Empties the slot through its list menu's "No Plug-in"; success only when the chain reads as
    // before without that slot (LogicInspectorPluginRemoval.cpp).
    ChainEditResult removePlugin(const AXElement& window, const PluginSlot& pluginSlot);
    // The strip's empty slots ("audio plug-in") and insert lines ("insert bar"), in discovery order.
    struct InsertBar {
        AXElement element;
        std::size_t index = 0;
    };
    void findInsertBars(const AXElement& element, std::vector<InsertBar>& results, int depth,
                        int maxDepth) const;
    // Count of blank slots separating the companion from the plug-in above it; nullopt if there is
    // no strip or no companion (LogicInspectorCompanionPlacement.cpp).
    std::optional<int> emptySlotsAboveVelmora(const AXElement& window);
    struct GapResult {
        bool moved = false;
        std::string message;
    };
    // Closes the gap above the companion by dragging it into the first free slot.
    GapResult closeGapAboveVelmora(const AXElement& window, bool madeRoom);
    static std::optional<Rect> rowToPullVelmoraInto(double velmoraY, const std::vector<double>& otherPluginYs,
                                                    const std::vector<Rect>& emptyRows);

    // --- The companion plug-in on the output channel (LogicInspectorStereoOut.cpp) ------------
    struct InstallOnMasterResult {
        bool ok = false;
        std::string message;  // for the user
        bool alreadyInstalled = false;
    };
    // Reveals the output as an Arrange track and selects it, checks the selection landed on the
    // output's strip, and adds the companion to its chain if missing.
    InstallOnMasterResult installVelmoraOnStereoOut();

    // --- Plug-in search picker and its diagnostics (LogicInspectorSearchPicker.cpp,
    // LogicInspectorPickerDiagnostics.cpp) -------------------------------------------------------
    // Typed or written search text is cut to this many characters.
    static constexpr std::size_t kPickerQueryCap = 128;
    ChainEditResult installPluginViaSearchPicker(const AXElement& targetBar, const std::string& pluginName,
                                                 double timeout, int attempt,
                                                 const std::function<void()>& openPicker);
    std::optional<AXElement> findPickerSearchField(const AXElement& axApp, int maxDepth) const;
    std::optional<AXElement> findLargestPickerMenu(const AXElement& axApp, int maxDepth) const;
    std::vector<std::pair<AXElement, double>> pickerMenuCandidates(const AXElement& axApp,
                                                                   const AXElement& field) const;
    std::optional<AXElement> findFloatingFormatMenu(const AXElement& axApp, Rect excludingFrame,
                                                    int maxDepth) const;
    void menusRecurse(const AXElement& element, int depth, int maxDepth,
                      std::vector<std::pair<AXElement, double>>& into, double minSize) const;
    void searchFieldRecurse(const AXElement& element, int depth, int maxDepth,
                            std::optional<AXElement>& result) const;
    void menuItemRecurse(const AXElement& element, const std::string& needle, int depth, int maxDepth,
                         std::optional<AXElement>& result) const;
    void menuItemsPrefixRecurse(const AXElement& element, const std::string& prefix, int depth, int maxDepth,
                                std::vector<AXElement>& results, std::size_t cap) const;
    std::vector<AXElement> findMenuItemsContaining(const AXElement& element, const std::string& needle,
                                                   int maxDepth, std::size_t cap) const;
    static std::string stripVendorPrefix(const std::string& name);
    std::optional<AXElement> pickPreferredFormatChild(const AXElement& element) const;
    void closePickerVerified(const AXElement& axApp);
    // Stores a bounded plain-text picture of the picker's state in `lastPickerDiagnostics`.
    void capturePickerDiagnostics(const AXElement& axApp, const std::string& stage,
                                  const std::string& pluginName, const std::optional<AXElement>& searchField,
                                  const std::optional<AXElement>& pickerMenu,
                                  const std::optional<AXElement>& parentItem,
                                  std::optional<AXError> parentPressErr,
                                  const std::vector<std::string>& extra);
    void axDumpRecurse(const AXElement& element, int depth, int maxDepth, int& remaining,
                       std::vector<std::string>& lines) const;
    static std::string frameDebugString(Rect rect);

    // --- Insert menu navigation (LogicInspectorInsertMenu.cpp) ---------------------------------
    // Finds the plug-in in Logic's open insert menu and presses its preferred format leaf.
    bool navigatePluginMenu(const std::string& pluginName);
    struct MenuMatch {
        AXElement element;
        int depth = 0;
    };
    void findPluginMenuMatches(const AXElement& element, const std::string& needle,
                               std::vector<MenuMatch>& matches, int depth, int maxDepth) const;
    std::optional<AXElement> deepScanForPluginMenuItem(const AXElement& axApp, const std::string& needle);
    std::optional<AXElement> expandAndSearchSubmenu(const AXElement& parent, const std::string& needle,
                                                    int depth, int maxDepth);
    std::optional<AXElement> findOpenInsertMenu(const AXElement& axApp) const;
    std::optional<AXElement> findPreferredFormatLeaf(const AXElement& menuItem) const;

    // --- Plug-in windows and views (LogicInspectorPluginWindows.cpp) ----------------------------
    // A plug-in window: titled, owned by Logic but not a project window, with a View menu button.
    // It is parked for demo mode and moved on-screen if needed. nullopt if there is none.
    std::optional<AXElement> findPluginWindow(const AXElement& axApp,
                                              const std::optional<AXElement>& excluding);
    // Every plug-in window Logic lists now (as `findPluginWindow` would take it, in Logic's order),
    // without placing any of them.
    std::vector<AXElement> pluginWindows(const AXElement& axApp, const std::optional<AXElement>& excluding);
    // A plug-in window already in hand, treated as a found one is: parked for demo mode, then
    // moved on screen if needed. `frame`: the window's frame as just read with its other attributes
    // (read here when not given).
    void placePluginWindow(const AXElement& window, const std::optional<Rect>& frame = std::nullopt) {
        if (parkForDemoIfNeeded(window, frame)) {
            bringOnScreenIfNeeded(window);
            return;
        }
        bringOnScreenIfNeeded(window, frame);
    }
    // The plug-in a plug-in window shows: the title of its header's "plug-in" button, trimmed.
    std::optional<std::string> pluginNameOfWindow(const AXElement& window) const;
    // The header's "plug-in" button of a plug-in window (to 15 levels).
    std::optional<AXElement> pluginMenuButton(const AXElement& window) const;
    // The window's "view" menu button (to 15 levels).
    std::optional<AXElement> viewMenuButton(const AXElement& window) const;
    bool switchPluginWindowView(const AXElement& window, PluginViewPreference view);
    std::optional<PluginViewPreference> readCurrentPluginView(const AXElement& menuButton) const;

    // --- Closing plug-in windows (LogicInspectorPluginWindowClosing.cpp) ------------------------
    void closeOpenPluginAndRestoreEditorView();
    bool windowIsOursToClose(const AXElement& window, const std::vector<AXElement>& among) const;
    void closePluginWindowProperly(const AXElement& window);

    // --- Plug-in side-chain source (LogicInspectorSidechain.cpp) --------------------------------
    struct SidechainResult {
        bool success = false;
        std::string message;                     // for the language model
        std::optional<std::string> beforeValue;  // the pop-up's value before any change
    };
    // Opens the slot's window, picks `source` in the "Side Chain" pop-up (a track, "Bus N" or
    // "Internal"; `fallbackSource` if the track isn't listed), reads back what Logic shows, then
    // closes the window. An unchanged read-back counts as failure. Only a window that is surely the
    // slot's is worked in and closed; when the press shows none, the windows of that plug-in on that
    // track are closed and the slot is pressed once more.
    SidechainResult setPluginSidechain(const AXElement& mainWindow, const PluginSlot& pluginSlot,
                                       const std::string& source,
                                       const std::optional<std::string>& fallbackSource);
    // Whether a side-chain menu item's title names `needle` ("Bus 3", "Bus 3 ← Drums", "Output (Bus 3)").
    static bool sidechainItemMatches(const std::string& title, const std::string& needle);
    static std::string sidechainSuccessMessage(const std::string& source, const std::string& committed,
                                               const std::optional<std::string>& beforeValue);

    // --- Selected regions (LogicInspectorRegions.cpp) -------------------------------------------
    // Per track number, a label for each selected region on that lane ("bars 5-8", "a region").
    // Empty if there is no selection or the Tracks area is unreadable. Scans at most 799 regions.
    std::map<std::int64_t, std::vector<std::string>> selectedRegionsByTrack(const AXElement& window);

    // --- Stored fields ------------------------------------------------------------------------
    std::optional<std::string> lastPickerDiagnostics;
    std::vector<std::string> inspectorBoxesCollapsedThisTurn;
    std::vector<AXElement> windowsOpenBeforeTurn;
    std::vector<std::string> lastTransportTrace;
    std::optional<std::string> lastHeaderWalkNote;
    std::optional<std::string> lastMainWindowRecovery;
    std::optional<std::string> lastWindowDragKey;
    bool mixerSnapshotValuesDirty = false;
    std::optional<std::pair<std::string, std::string>> lastOutputName;  // window key, output name
    std::map<std::string, std::string> busToTrackCache;
    std::optional<std::string> outputHeaderName;
    bool headerWalkTimedOutEmpty = false;
    int mixerSessionDepth = 0;
    // Outermost Mixer sessions begun so far, and the one during which `lastMixerSnapshot` was read
    // (0: outside any session, or not read here).
    std::uint64_t mixerSessionsBegun = 0;
    std::uint64_t lastMixerSnapshotSession = 0;
    bool mixerWindowOpenedBySession = false;
    std::optional<Rect> mixerWindowOriginalFrame;
    std::optional<MixerSnapshot>& lastMixerSnapshot;
    int selectTrackCount = 0;
    // The probe spacing that calibrated last (0: 8 bars, 1: 2 bars, 2: beats).
    int lastGoodSpacing = 0;
    // The last calibrated full arrangement read, for 6 s, and the main window it was read in.
    struct ArrangementRead {
        AXElement window;
        Clock::TimePoint at;
        std::vector<ArrangementRow> rows;
    };
    std::optional<ArrangementRead> lastFullRead;

  private:
    // Whether the snapshot kept was read during the Mixer session open now.
    bool mixerReadInThisSession() const;
    // Reads every strip of the pane again and keeps the snapshot.
    void rereadMixerStrips(const AXElement& area);
    std::vector<ArrangementRow> readArrangementOnce(const AXElement& window);
    std::vector<ArrangementRow> readArrangementAtCurrentZoom(const AXElement& window);
    TransportVerdict verifyTransport(bool playing, const AXElement& window, double within,
                                     const std::function<void(const std::string&)>& note);
    std::optional<TransportResult> setTransportByPluginWitness(
        bool playing, const std::function<void(const std::string&)>& note);
    std::optional<bool> currentTransportPlaying(const AXElement& window);
    std::string focusSummary();
    PluginTransportWitness& transportWitness() const;
    void trace(const std::string& line) const;
    // What one parse of a strip saw of the elements its fingerprint depends on, so that a second
    // look can confirm the strip unchanged without reading every control again.
    struct MixerStripShape {
        struct Watched {
            AXElement element;
            std::string attribute;
            std::optional<std::string> text;
        };
        std::vector<AXElement> children;
        std::vector<Watched> watched;
    };
    std::optional<MixerStripSnapshot> parseMixerStrip(const AXElement& strip, MixerStripShape* shape) const;
    bool mixerStripUnchanged(const AXElement& strip, const MixerStripShape& shape) const;

    void postMarkedKey(std::uint16_t virtualKey, std::uint64_t modifiers, bool chord,
                       bool* posting = nullptr);
    std::optional<double> settledLevelRead(const AXElement& readout);
    // `known`: the window's frame as just read (read here when not given).
    void bringOnScreenIfNeeded(const AXElement& window, const std::optional<Rect>& known = std::nullopt);
    // Whether the window was moved to the demo's place; `known` as above.
    bool parkForDemoIfNeeded(const AXElement& window, const std::optional<Rect>& known = std::nullopt);
    // The window the slot's open press shows: a plug-in window that was not among `before`, one of
    // them that the press brought forward showing the slot's plug-in, or the one in front already
    // when it cannot be another slot's (it names the slot's track and plug-in, and the track holds
    // no other slot of that plug-in: `onlySlotOfItsPlugin`).
    std::optional<AXElement> windowShownByPress(const AXElement& axApp, const AXElement& mainWindow,
                                                const std::vector<AXElement>& before,
                                                const std::optional<AXElement>& focusedBefore,
                                                const PluginSlot& slot, bool onlySlotOfItsPlugin);
    // Whether a plug-in window's title names the slot's track and its header the slot's plug-in.
    bool windowShowsSlotsPlugin(const AXElement& window, const PluginSlot& slot) const;
    SidechainResult writeSidechainDropdown(const AXElement& dropdown, const AXElement& axApp,
                                           const std::string& source,
                                           const std::optional<std::string>& fallbackSource,
                                           const std::optional<std::string>& beforeValue,
                                           const std::function<std::optional<AXElement>()>& refreshDropdown);
    void walkForSidechainDropdown(const AXElement& element, std::optional<std::pair<AXElement, double>>& best,
                                  int depth, int maxDepth) const;
    // The first menu item matching `source` in any of Logic's windows, else under the focused element.
    std::optional<AXElement> findSidechainMenuItem(const AXElement& axApp, const std::string& source) const;
    // The menu items' titles in Logic's windows, without repeats, at most `cap`.
    std::vector<std::string> collectVisibleSidechainSources(const AXElement& axApp, std::size_t cap) const;
    void postEscapeToLogic();

    LogicServices s_;
    // Roles of the header children met by the last header walk: a folder is told by its disclosure
    // triangle, and a repeated walk then reads only the roles of children it has not met.
    std::shared_ptr<AXRoleMemo> headerChildRoles_;
};

}  // namespace velmora
