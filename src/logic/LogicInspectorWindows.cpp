/*
 * Finds Logic's windows, brings the application and its project window forward, and explains why
 * the project cannot be read or typed into. findMainWindow goes from the clearest sign, a title,
 * through documents, headers and focus to a hit test on the screen, and accepts the Mixer only at
 * the end. When it fails, mainWindowFailure uses probeAXHealth to name a cause. Code that sends
 * keys calls activateLogic first and then windowBlockingKeyboard, which tries to focus the main
 * window and names whatever would take the keys instead. lastMainWindowRecovery keeps the outcome
 * of the latest hit test and is cleared when a new search begins.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Looks for the extension anywhere in the document text, so a path that ends in a slash is
// recognised too.
bool hasLogicDocument(const WindowHandle& w) {
    return text::containsIgnoringCase(w.document, ".logicx");
}
bool isMixerTitle(const std::string& title) {
    return text::contains(title, "Mixer");
}

// Rounds for display in messages. Infinity and not-a-number have no integer form, so they become
// 0.
long long asInt(double v) {
    return std::isfinite(v) ? static_cast<long long>(std::llround(v)) : 0;
}

}  // namespace

std::optional<std::string> LogicInspector::logicLanguageCode() const {
    auto app = logicApplicationElement();
    if (!app) return std::nullopt;
    auto code = text::trim(ax::string(s_.ax, *app, "AXPreferredLanguage"));
    if (code.empty()) return std::nullopt;
    return code;
}

std::vector<std::string> LogicInspector::logicWindowTitles() const {
    std::vector<std::string> titles;
    auto app = logicApplicationElement();
    if (!app) return titles;
    for (const auto& window : ax::elements(s_.ax, *app, "AXWindows")) {
        auto r = s_.ax.copyAttributeValue(window, "AXTitle");
        const std::string* title = r.ok() ? r.value.text() : nullptr;
        // A window without a readable title still gets an entry, which keeps the list as long as
        // the number of windows.
        titles.push_back(title ? *title : "Untitled");
    }
    return titles;
}

bool LogicInspector::logicIsFrontmost() const {
    auto logic = logicApplication();
    auto front = s_.workspace.frontmostApplication();
    return logic && front && front->pid == logic->pid;
}

// Tries the plain activation first and the slower script only if that did not work. It returns
// nothing, so a caller that must know the outcome has to ask logicIsFrontmost.
void LogicInspector::activateLogic() {
    auto logic = logicApplication();
    if (!logic) return;
    if (logicIsFrontmost()) return;
    s_.workspace.activate(logic->pid);
    s_.clock.sleepSeconds(0.1);
    if (logicIsFrontmost()) return;
    s_.workspace.runScript("tell application \"Logic Pro\" to activate");
    // 30 checks 0.05 seconds apart make the 1.5 seconds named in the warning.
    for (int i = 0; i < 30; ++i) {
        s_.clock.sleepSeconds(0.05);
        if (logicIsFrontmost()) return;
    }
    logTagged("activateLogic", "WARNING: Logic did not become frontmost after 1.5s");
}

WindowHandle LogicInspector::describeWindow(const AXElement& window) const {
    return WindowHandle{window, ax::string(s_.ax, window, "AXTitle"), ax::string(s_.ax, window, "AXSubrole"),
                        ax::string(s_.ax, window, "AXDocument")};
}

std::string LogicInspector::windowTitle(const AXElement& window) const {
    return ax::string(s_.ax, window, "AXTitle");
}

std::optional<AXElement> LogicInspector::findMainWindow() {
    // Cleared first so that a note from an earlier search is not taken for this one's.
    lastMainWindowRecovery.reset();
    auto logic = logicApplication();
    if (!logic) return std::nullopt;
    AXElement app = s_.ax.applicationElement(logic->pid);
    auto listed = s_.ax.copyAttributeValue(app, "AXWindows");
    if (!listed.ok() || !listed.value.list()) return std::nullopt;
    std::vector<WindowHandle> windows;
    for (const auto& v : *listed.value.list())
        if (auto* el = v.element()) windows.push_back(describeWindow(*el));

    // In the conditions below this comes after the comparisons of texts already read, so headers
    // are looked up only in windows that are still candidates.
    auto hasHeaders = [&](const AXElement& w) { return !findTrackHeaders(w).empty(); };

    // 1 and 2: the title says so.
    for (const auto& w : windows)
        if (text::endsWith(w.title, " - Tracks") && !isMixerTitle(w.title)) return w.window;
    for (const auto& w : windows)
        if (text::contains(w.title, "Tracks") && !isMixerTitle(w.title)) return w.window;

    // 3: the one window showing a project document; among several, the first with track headers.
    std::vector<const WindowHandle*> documents;
    for (const auto& w : windows)
        if (hasLogicDocument(w) && !isMixerTitle(w.title)) documents.push_back(&w);
    // A single document window is accepted without looking for headers. A project whose headers
    // cannot be read is therefore still found, and the caller sees the empty header list itself.
    if (documents.size() == 1) return documents.front()->window;
    for (const auto* w : documents)
        if (hasHeaders(w->window)) return w->window;

    // 4: the application's main window, confirmed by its headers.
    if (auto main = ax::element(s_.ax, app, "AXMainWindow")) {
        auto handle = describeWindow(*main);
        if (!isMixerTitle(handle.title) &&
            (hasLogicDocument(handle) || handle.subrole == "AXStandardWindow") && hasHeaders(*main))
            return *main;
    }

    // 5: a standard window with track headers.
    for (const auto& w : windows)
        if (w.subrole == "AXStandardWindow" && !isMixerTitle(w.title) && hasHeaders(w.window))
            return w.window;

    // 6: the focused window, when its title or document says it is the project.
    if (auto focused = ax::element(s_.ax, app, "AXFocusedWindow")) {
        auto handle = describeWindow(*focused);
        if (!isMixerTitle(handle.title)) {
            if (text::contains(handle.title, "Tracks")) return *focused;
            if (hasLogicDocument(handle)) return *focused;
        }
    }

    // 7: ask the window server what is on screen.
    if (auto hit = hitTestProjectWindow(app, logic->pid)) return hit;

    // 8: the Mixer window, when nothing else is left.
    for (const auto& w : windows)
        if (isMixerTitle(w.title)) return w.window;
    return std::nullopt;
}

// Starts from the window list of the window server and asks accessibility what lies at a point in
// each candidate. Each way out leaves a note in lastMainWindowRecovery, for success as well as
// failure.
std::optional<AXElement> LogicInspector::hitTestProjectWindow(const AXElement& axApp, Pid pid) {
    auto list = s_.windowServer.onScreenWindows();
    if (!list) {
        lastMainWindowRecovery = "hitTest: window server unreadable";
        return std::nullopt;
    }
    struct Entry {
        Rect bounds;
        std::string name;
    };
    std::vector<Entry> kept;
    for (const auto& info : *list) {
        if (info.ownerPid != pid) continue;
        // Layer 0 is the level of normal windows, so this drops menus and floating panels. A
        // window that reports no layer stays in.
        if (info.layer && *info.layer != 0) continue;
        if (!info.bounds || info.bounds->size.width < 400 || info.bounds->size.height < 300) continue;
        // A window without a name passes here; the title read through accessibility is tested
        // again further down.
        if (isMixerTitle(info.name)) continue;
        kept.push_back({*info.bounds, info.name});
    }
    if (kept.empty()) {
        lastMainWindowRecovery = "hitTest: no on-screen Logic window in the window server";
        return std::nullopt;
    }
    // A title ending in " - Tracks" beats size: an 800x600 "Song - Tracks" comes before a
    // 1900x1000 "Song". Within each group the larger window is probed first.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        bool aTracks = text::endsWith(a.name, " - Tracks");
        bool bTracks = text::endsWith(b.name, " - Tracks");
        if (aTracks != bTracks) return aTracks;
        return a.bounds.area() > b.bounds.area();
    });

    std::vector<std::string> notes;
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
        const Entry& entry = kept[i];
        // Aims at the middle of the title bar, 12 points below the top edge, as y grows downward
        // in these coordinates.
        Point probe{entry.bounds.midX(), entry.bounds.minY() + 12};
        auto hit = s_.ax.copyElementAtPosition(axApp, probe);
        if (!hit.ok() || !hit.value) {
            // The call's own code: an answer without an element was no error of the call.
            notes.push_back(fmt::format("'{}' @({},{}) AXError {}", entry.name, asInt(probe.x),
                                        asInt(probe.y), axCode(hit.error)));
            continue;
        }
        AXElement element = hit.value;
        std::string role = ax::string(s_.ax, element, "AXRole");
        int hops = 0;
        // The hit is usually some control, so this climbs through the parents to the window. The
        // limit of 25 keeps a parent chain that never reaches a window from looping on.
        while (role != "AXWindow" && hops < 25) {
            auto parent = ax::element(s_.ax, element, "AXParent");
            if (!parent) break;
            element = *parent;
            ++hops;
            role = ax::string(s_.ax, element, "AXRole");
        }
        if (role != "AXWindow") {
            notes.push_back(
                fmt::format("'{}' landed in {} after {} hops", entry.name, role.empty() ? "?" : role, hops));
            continue;
        }
        auto handle = describeWindow(element);
        // Another of Logic's windows may cover the probed point, so the window found need not be
        // the one listed.
        if (isMixerTitle(handle.title)) {
            notes.push_back(fmt::format("'{}' resolved to the Mixer window", entry.name));
            continue;
        }
        // The count only goes into the note; a window without headers is still returned.
        auto headers = findTrackHeaders(element);
        lastMainWindowRecovery = fmt::format(
            "hitTest: recovered '{}' subrole={} doc={} headers={} from cg '{}' {}x{}", handle.title,
            handle.subrole, handle.document.empty() ? "none" : "yes", headers.size(), entry.name,
            asInt(entry.bounds.size.width), asInt(entry.bounds.size.height));
        logTagged("findMainWindow", *lastMainWindowRecovery);
        return element;
    }
    lastMainWindowRecovery = "hitTest: failed (" + text::join(notes, "; ") + ")";
    return std::nullopt;
}

// Returns the first error Logic gives, or nothing if the calls succeed. It also returns nothing
// when Logic is not running, so that case needs its own check. The children of the first window
// are read as well, because the window list may answer while a window's content does not.
std::optional<AXError> LogicInspector::probeAXHealth() const {
    auto app = logicApplicationElement();
    if (!app) return std::nullopt;
    auto windows = s_.ax.copyAttributeValue(*app, "AXWindows");
    if (!windows.ok()) return windows.error;
    auto* list = windows.value.list();
    if (!list || list->empty()) return std::nullopt;
    auto* first = list->front().element();
    if (!first) return std::nullopt;
    auto children = s_.ax.copyAttributeValue(*first, "AXChildren");
    if (!children.ok()) return children.error;
    return std::nullopt;
}

// The order decides the cause: an error from Logic comes first, then Logic not running, then its
// language, and unreadable tracks are what remains.
LogicAXError LogicInspector::mainWindowFailure() const {
    if (auto code = probeAXHealth()) return LogicAXError::logicUnresponsive(axCode(*code));
    if (!logicApplication()) return LogicAXError::logicNotRunning();
    // The lookups here compare English words such as "Tracks" and "Mixer", so another language
    // explains a failure. "en-GB" passes by its first two letters, "de" does not.
    if (auto language = logicLanguageCode(); language && !text::startsWith(text::lowercase(*language), "en"))
        return LogicAXError::logicNotEnglish(*language);
    return LogicAXError::tracksUnreadable();
}

// The result of the raise is not used; only the focused window, checked until the wait ends,
// decides. An unreadable focus counts as not focused.
bool LogicInspector::ensureMainWindowIsKey(const AXElement& window) {
    auto app = logicApplicationElement();
    if (!app) return false;
    auto isFocused = [&] { return ax::element(s_.ax, *app, "AXFocusedWindow") == window; };
    if (isFocused()) return true;
    s_.ax.performAction(window, "AXRaise");
    return SettleWaiter::wait(s_.clock, 0.5, 0.03, isFocused);
}

// Nothing returned means the keys will go to the main window; otherwise the text names what stands
// in the way.
std::optional<std::string> LogicInspector::windowBlockingKeyboard(const AXElement& mainWindow) {
    auto app = logicApplicationElement();
    if (!app || !logicApplication()) return std::string("Logic (not running)");
    if (ensureMainWindowIsKey(mainWindow)) {
        for (const auto& window : ax::elements(s_.ax, *app, "AXWindows")) {
            if (window == mainWindow) continue;
            auto role = ax::string(s_.ax, window, "AXRole");
            // A sheet or modal window takes the keys even while the main window is reported as
            // focused, so the whole list is checked.
            if (role == "AXSheet" || (role == "AXWindow" && ax::boolean(s_.ax, window, "AXModal"))) {
                auto title = text::trim(ax::string(s_.ax, window, "AXTitle"));
                return title.empty() ? std::string("an untitled window") : title;
            }
        }
        return std::nullopt;
    }
    // The main window could not be focused, so the window that holds the focus is named instead.
    if (auto focused = ax::element(s_.ax, *app, "AXFocusedWindow")) {
        auto title = text::trim(ax::string(s_.ax, *focused, "AXTitle"));
        if (!title.empty()) return title;
    }
    return std::string("an untitled window");
}

namespace {

void collectStaticTexts(AXBackend& ax, const AXElement& element, int depth, std::vector<std::string>& texts) {
    // Stops below depth 5 or at 8 texts, which keeps the cost low on a window with a large tree.
    if (depth > 5 || texts.size() >= 8) return;
    if (ax::string(ax, element, "AXRole") == "AXStaticText") {
        auto value = text::trim(ax::string(ax, element, "AXValue"));
        if (!value.empty()) texts.push_back(value);
    }
    for (const auto& child : ax::children(ax, element)) {
        if (texts.size() >= 8) return;
        collectStaticTexts(ax, child, depth + 1, texts);
    }
}

}  // namespace

// Goes through the windows twice, so a modal window with a title is reported before a small
// untitled one, whatever their order in the list.
std::optional<std::string> LogicInspector::openDialogText() const {
    auto app = logicApplicationElement();
    if (!app) return std::nullopt;
    auto listed = s_.ax.copyAttributeValue(*app, "AXWindows");
    if (!listed.ok() || !listed.value.list()) return std::nullopt;
    std::vector<AXElement> windows;
    for (const auto& v : *listed.value.list())
        if (auto* el = v.element()) windows.push_back(*el);

    for (const auto& window : windows) {
        if (ax::string(s_.ax, window, "AXRole") != "AXWindow" || !ax::boolean(s_.ax, window, "AXModal"))
            continue;
        auto title = text::trim(ax::string(s_.ax, window, "AXTitle"));
        if (!title.empty()) return "Logic's '" + title + "' window is open in front of the project";
    }
    for (const auto& window : windows) {
        auto role = ax::string(s_.ax, window, "AXRole");
        if (role != "AXWindow" && role != "AXSheet") continue;
        if (!text::trim(ax::string(s_.ax, window, "AXTitle")).empty()) continue;
        Rect frame = AXLocator::frame(s_.ax, window);
        // Written as a negation so that a size that is not a number is skipped too. The upper
        // bounds leave out windows too large for a dialog.
        if (!(frame.size.width > 0 && frame.size.width < 700 && frame.size.height < 500)) continue;
        std::vector<std::string> texts;
        collectStaticTexts(s_.ax, window, 0, texts);
        if (!texts.empty()) return text::prefixCharacters(text::join(texts, " "), 300);
        return fmt::format("an untitled dialog ({}x{})", asInt(frame.size.width), asInt(frame.size.height));
    }
    return std::nullopt;
}

// Takes a frame whose y grows upward from the bottom of the first screen. Returns true only once
// the window is seen at the wanted place.
bool LogicInspector::placeLogicMainWindow(Rect frame) {
    auto window = findMainWindow();
    if (!window) return false;
    auto screens = s_.windowServer.screens();
    if (screens.empty()) return false;
    // Checked before the first write, so a bad frame leaves the window untouched.
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) ||
        !std::isfinite(frame.size.width) || !std::isfinite(frame.size.height))
        return false;
    // Accessibility measures y downward from the top, so the frame's upper edge is flipped: on a
    // screen 1080 high, y 100 with height 800 has its upper edge at 900 and gives position 180.
    Point position{frame.minX(), screens.front().frame.size.height - frame.maxY()};
    s_.ax.setAttributeValue(*window, "AXSize", AXValue(frame.size));
    s_.ax.setAttributeValue(*window, "AXPosition", AXValue(position));
    // The size is set again after the move, because the old position may have limited how large
    // the window could become.
    s_.ax.setAttributeValue(*window, "AXSize", AXValue(frame.size));
    auto landed = [&] {
        Rect now = AXLocator::frame(s_.ax, *window);
        // Compares the width and the left edge, each within 8 points, so a width of 1200 accepts
        // 1192 to 1208. Height and top edge do not take part.
        return std::abs(now.size.width - frame.size.width) <= 8 && std::abs(now.minX() - position.x) <= 8;
    };
    return SettleWaiter::wait(s_.clock, 1.0, 0.05, landed);
}

}  // namespace velmora
