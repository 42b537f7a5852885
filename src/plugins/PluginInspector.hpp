#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/PluginViewPreference.hpp"
#include "logic/LogicModels.hpp"
#include "platform/AXTypes.hpp"
#include "plugins/EditorFaceSource.hpp"
#include "plugins/PluginReadResult.hpp"
#include "plugins/PluginWriteResult.hpp"

namespace velmora {

class LogicInspector;
class PluginMapStore;
struct PluginMap;
struct ParameterDef;

// Entry point for plug-in parameter access on the Inspector strip's insert slots. Opens the slot's
// window, switches it to whichever view the chosen route requires, and reads all parameters or
// writes one using the best available route: map in the Editor view, Logic's Controls view, or
// OCR of the plug-in's face. Attaches model notes along the way. Not reentrant.
class PluginInspector final {
  public:
    PluginInspector(LogicInspector& logic, const PluginMapStore& mapStore, EditorFaceSource* face = nullptr)
        : logic_(logic), mapStore_(mapStore), face_(face) {}
    PluginInspector(const PluginInspector&) = delete;
    PluginInspector& operator=(const PluginInspector&) = delete;

    // Reads all parameters in `slot`. nullopt on failure (reason in `lastReadFailure`). The window
    // is left open so a follow-up call on that slot can reuse it.
    std::optional<PluginReadResult> readPlugin(const PluginSlot& slot, const AXElement& mainWindow,
                                               const std::string& trackName);
    // Switches the window to `view` and returns the re-located window; nullopt if it vanished or the
    // switch wasn't confirmed.
    std::optional<AXElement> switchAndReacquire(const AXElement& axApp, const AXElement& mainWindow,
                                                PluginViewPreference view);

    // Sets one parameter of the slot's plug-in to `value` (a number with or without unit, a word, an
    // option's name) by the best route; every outcome is a result, nothing is thrown.
    PluginWriteResult writeParameter(const PluginSlot& slot, const AXElement& mainWindow,
                                     const std::string& parameterName, const std::string& value);
    // A written word value that Logic put back: the name and what its control shows now.
    struct Reverted {
        std::string name;
        std::string nowReads;
    };
    // The written (name, word) pairs whose control now shows something else; numbers are not checked.
    std::vector<Reverted> reverted(const std::vector<std::pair<std::string, std::string>>& writes,
                                   const PluginSlot& slot, const AXElement& mainWindow);

    // Forgets what a chat turn left behind: the slot whose window it opened last, the view taken to
    // be shown and the cached values; the next turn starts from Logic's own state.
    void clearTurnState();

    // A run of writes of one batch tool call: `inWriteBatch` is set for its length. Each write of
    // the batch still reads Logic's transport for itself (the song may start in between).
    void beginWriteBatch() { inWriteBatch = true; }
    void endWriteBatch() { inWriteBatch = false; }

    const std::optional<std::string>& lastReadFailure() const { return lastReadFailure_; }
    const std::optional<std::string>& lastOpenFailure() const { return lastOpenFailure_; }

    // Our belief about the open window's current view; nullopt if we don't know.
    std::optional<PluginViewPreference> currentView;
    // Current values of parameters others depend on, by parameter id (kept by writes).
    std::map<std::string, std::string> cachedDepValues;
    bool inWriteBatch = false;

    // Steps shared with writing.
    bool ensurePluginWindowOpen(const PluginSlot& slot, const AXElement& axApp, const AXElement& mainWindow);
    void closeAllPluginWindows(const AXElement& axApp, const AXElement& mainWindow);
    std::optional<std::string> openPluginWindowTitle(const AXElement& axApp, const AXElement& mainWindow);
    // Shows the editor face and captures the plug-in window's image; nothing without a recogniser.
    std::optional<WindowImage> captureFace(const AXElement& axApp, const AXElement& mainWindow);
    std::optional<std::vector<RecognisedParameter>> readFace(const AXElement& axApp,
                                                             const AXElement& mainWindow);
    // The placed texts of the plug-in's own window (put into its Editor view); nothing when none.
    std::optional<std::vector<EditorFace::Text>> readFaceTexts(const AXElement& axApp,
                                                               const AXElement& mainWindow);
    std::vector<ParameterEntry> fillMissingStatesViaControlsView(std::vector<ParameterEntry> entries,
                                                                 const AXElement& axApp,
                                                                 const AXElement& mainWindow);
    static std::optional<ParameterEntry> bestControlsMatch(const std::string& name, ParameterType type,
                                                           const std::vector<ParameterEntry>& rows);

    static const char* const kKnobPositionNoteHead;
    static const char* const kKnobPositionNoteTail;
    static const char* const kDelayNote;

  private:
    // Last slot whose window we opened, and the window itself; reuse requires that the same window
    // element is still open.
    struct OpenedSlot {
        AXElement slotElement;
        std::string name;
        AXElement window;
        std::string title;  // the window's title when it was opened (or last re-found)
        // The window's header button that names the plug-in it shows.
        std::optional<AXElement> pluginButton;
        // The track the window was opened for (empty when the caller did not say).
        std::string track;
        // What the header named when the press opened the window for this slot: the slot's plug-in
        // as the window spells it (the slot's label may be shortened, or another name altogether).
        std::optional<std::string> header;
    };
    // The opened window as one read showed it: still open as it was, with its frame at that moment.
    struct StillOpen {
        AXElement window;
        Rect frame;
    };

    // Forgets the window checked during a read or write when that call returns, however it returns.
    struct WindowInHandScope {
        explicit WindowInHandScope(std::optional<AXElement>& held) : held_(held) {}
        ~WindowInHandScope() { held_.reset(); }
        WindowInHandScope(const WindowInHandScope&) = delete;
        WindowInHandScope& operator=(const WindowInHandScope&) = delete;
        std::optional<AXElement>& held_;
    };

    // The window opened for the last slot, when one read of its title (with its frame) shows it
    // still open as it was.
    std::optional<StillOpen> openedWindowIfStillOpen();
    // Whether the kept window still shows the slot's plug-in, where its header tells (one window may
    // show each opened plug-in in turn); true when the header does not tell.
    bool keptWindowShowsItsPlugIn();
    // Whether a header's plug-in name is the one the kept window showed when it was opened (the
    // slot's own name when the header could not be read then).
    bool namesKeptPlugIn(const std::string& shown) const;
    // Whether a plug-in window's title names `track`; any title does when the track is unknown.
    static bool titleNamesTrack(const std::string& title, const std::string& track);
    // The window opened for the last slot while that very element is still open (also when it has
    // been retitled since); nothing otherwise.
    std::optional<AXElement> openedWindow(const AXElement& axApp, const AXElement& mainWindow);
    // The window opened for the last slot when it has been retitled since: only while that very
    // element is still the plug-in window Logic shows and its new title names `track` (a linked
    // window the user opened another track's plug-in in is not the slot's).
    std::optional<AXElement> openedWindowRetitled(const AXElement& axApp, const AXElement& mainWindow,
                                                  const std::string& track);
    // The window reads, writes and switches work in: the one in hand, else the opened slot's own;
    // only when no slot's window was opened here, the plug-in window Logic shows first.
    std::optional<AXElement> workingWindow(const AXElement& axApp, const AXElement& mainWindow);
    // What a view switch under way knows of the window it switches: its title and the windows Logic
    // listed before the switch.
    struct SwitchWatch {
        std::string title;
        std::vector<AXElement> listedBefore;
    };
    // The window a view switch under way works in: the one switched while it still reads; once it no
    // longer does (Logic drew the window anew), the first window titled as it was that was not listed
    // before the switch and does not show another plug-in. Outside a switch, `workingWindow`.
    std::optional<AXElement> windowAfterSwitch(const AXElement& axApp, const AXElement& mainWindow);
    // Whether Logic plays now: the Play button's state, or the whole transport's reading when no Play
    // element answers; unreadable counts as stopped.
    bool transportPlaying(const AXElement& mainWindow);

    bool probeConfirms(const AXElement& axApp, const AXElement& mainWindow, PluginViewPreference view);
    std::optional<PluginReadResult> readControlsRoute(const PluginSlot& slot, const AXElement& axApp,
                                                      const AXElement& mainWindow,
                                                      const std::string& trackName);

    // Writing (PluginInspectorWrite.cpp) and aiming by the plug-in's readout (PluginInspectorAim.cpp).
    static const ParameterDef* findParameterDef(const PluginMap& map, const std::string& name);
    std::optional<PluginWriteResult> checkHardDependencies(const ParameterDef& def, const PluginMap& map,
                                                           const AXElement& axApp,
                                                           const AXElement& mainWindow);
    PluginWriteResult writeMapped(const PluginSlot& slot, const PluginMap& map,
                                  const std::string& parameterName, const std::string& value,
                                  const AXElement& axApp, const AXElement& mainWindow);
    PluginWriteResult writeUnmapped(const PluginSlot& slot, const std::string& parameterName,
                                    const std::string& value, const AXElement& axApp,
                                    const AXElement& mainWindow);
    PluginWriteResult controlsWrite(const std::string& name, const std::string& value,
                                    const AXElement& window, const AXElement& axApp);
    std::optional<PluginWriteResult> writeByFace(const std::string& parameterName, const std::string& target,
                                                 const AXElement& axApp, const AXElement& mainWindow);

    LogicInspector& logic_;
    const PluginMapStore& mapStore_;
    EditorFaceSource* face_;
    std::optional<std::string> lastReadFailure_;
    std::optional<OpenedSlot> lastOpenedSlot_;
    std::optional<std::string> lastOpenFailure_;
    // The window checked during the read or write under way; trusted until that call returns.
    std::optional<AXElement> windowInHand_;
    // Controls of the opened window found by earlier writes, by parameter id.
    std::map<std::string, AXElement> controlMemo_;
    // The view switch under way, if any.
    std::optional<SwitchWatch> switchWatch_;
};

}  // namespace velmora
