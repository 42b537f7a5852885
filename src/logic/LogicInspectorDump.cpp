/*
 * Builds a plain-text snapshot of the host application's state as seen through the accessibility
 * API, the window server and the process list. Sections run from cheap facts about processes and
 * windows to the deeper walks of track headers and mixer strips, and each appends to one shared
 * list of lines. Local lambdas share that list, the section clock and the timings. A time budget
 * is tested between sections, so a slow application yields a shorter dump with the earlier facts
 * intact.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "base/Time.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Tested only before the transport, headers and strips sections. A section already under way runs
// to its end, so the total can exceed this figure.
constexpr double kDumpBudgetSeconds = 12.0;
// Shared by all the strips dumped in one call, not granted to each, so a large first strip leaves
// less for the next.
constexpr int kStripElementBudget = 600;
// The strip itself is depth 0 and depth 6 is still printed, which gives up to seven levels.
constexpr int kStripMaxDepth = 6;

std::string yesNo(bool b) {
    return b ? "true" : "false";
}

std::string orQuestion(const std::string& s) {
    return s.empty() ? "?" : s;
}

std::string pidList(const std::vector<Pid>& pids) {
    std::vector<std::string> parts;
    for (Pid p : pids) parts.push_back(std::to_string(p));
    return "[" + text::join(parts, ", ") + "]";
}

// Casts drop the fraction toward zero: a 120.8 by 18.2 frame at (10.9, -3.5) prints as
// 120x18@(10,-3).
std::string frameText(Rect r) {
    return fmt::format("{}x{}@({},{})", static_cast<long long>(r.size.width),
                       static_cast<long long>(r.size.height), static_cast<long long>(r.origin.x),
                       static_cast<long long>(r.origin.y));
}

}  // namespace

std::string LogicInspector::axStateDump(std::size_t maxChars) {
    std::vector<std::string> lines;
    std::vector<std::string> timings;
    const auto dumpStart = s_.clock.now();
    auto sectionStart = dumpStart;
    auto seconds = [&](Clock::TimePoint since) {
        return std::chrono::duration<double>(s_.clock.now() - since).count();
    };
    // Records the time since the previous mark and restarts the section clock, so work done
    // between two marks is charged to the later name.
    auto mark = [&](const std::string& name) {
        timings.push_back(fmt::format("{}={:.1f}s", name, seconds(sectionStart)));
        sectionStart = s_.clock.now();
    };
    // Adds the skip line itself and returns true, upon which the caller must leave through finish.
    // Exactly 12 seconds still counts as within budget.
    auto overBudget = [&](const std::string& name) {
        if (seconds(dumpStart) <= kDumpBudgetSeconds) return false;
        lines.push_back(
            fmt::format("{}: skipped, dump over {} s", name, static_cast<int>(kDumpBudgetSeconds)));
        return true;
    };
    // Appends the timing line to the shared list and joins everything, so each path through the
    // dump must call it just once, as its last step.
    auto finish = [&] {
        timings.push_back(fmt::format("total={:.1f}s", seconds(dumpStart)));
        lines.push_back("dumpTiming: " + text::join(timings, " "));
        return text::join(lines, "\n");
    };
    // Lists the windows owned by the given processes, largest area first. Unreadable window data
    // and an empty match give different lines, so a reader can tell a failed query from a process
    // without windows.
    auto windowServerLines = [&](const std::vector<Pid>& pids) {
        std::vector<std::string> out;
        // Every window of those processes, minimised, hidden or on another Space included.
        auto windows = s_.windowServer.allWindows();
        if (!windows) return std::vector<std::string>{"cgWindows: unreadable"};
        std::vector<std::pair<long long, std::string>> kept;
        for (const auto& w : *windows) {
            if (std::find(pids.begin(), pids.end(), w.ownerPid) == pids.end()) continue;
            const int layer = w.layer.value_or(0);
            // A window without a layer counts as layer 0 and is kept; negative layers are left
            // out.
            if (layer < 0) continue;
            const Rect b = w.bounds.value_or(Rect{});
            kept.emplace_back(
                static_cast<long long>(b.size.width) * static_cast<long long>(b.size.height),
                fmt::format("cgWindow: pid={} '{}' {} layer={} onscreen={} alpha={:.2f}", w.ownerPid, w.name,
                            frameText(b), layer, yesNo(w.onScreen), w.alpha));
        }
        if (kept.empty()) return std::vector<std::string>{"cgWindows: none for pids " + pidList(pids)};
        // Sorting by area puts a 1920x1080 window (2073600) ahead of a 400x300 one (120000), so
        // the cap below drops the smallest. Windows of equal area keep the window server's order.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        out.push_back(fmt::format("cgWindows: {} for pids {}", kept.size(), pidList(pids)));
        // At most 12 windows are written, while the heading above still gives the full count.
        for (std::size_t i = 0; i < kept.size() && i < 12; ++i) out.push_back(kept[i].second);
        return out;
    };

    lines.push_back("=== AX STATE DUMP " + timefmt::iso8601(s_.clock.wallNow()) + " ===");
    auto logic = logicApplication();
    const auto running = s_.workspace.runningApplications();
    // With no host process there is nothing to read by accessibility, so the dump reports
    // processes whose bundle identifier or name contains "logic" and then ends. The calling
    // process is excluded, so it cannot be listed as its own lookalike.
    if (!logic) {
        lines.push_back("logic: NOT RUNNING");
        std::vector<RunningApplication> lookalikes;
        const std::optional<Pid> self = s_.workspace.currentProcessIdentifier();
        for (const auto& app : running)
            if (app.pid != self && (text::contains(text::lowercase(app.bundleIdentifier), "logic") ||
                                    text::contains(text::lowercase(app.localizedName), "logic")))
                lookalikes.push_back(app);
        if (lookalikes.empty()) lines.push_back("logicLookalikes: none in the process list");
        std::vector<Pid> pids;
        for (std::size_t i = 0; i < lookalikes.size(); ++i) {
            const auto& app = lookalikes[i];
            pids.push_back(app.pid);
            // Only eight lookalikes are described, but each pid is collected, so the window
            // listing below covers them all.
            if (i < 8)
                lines.push_back(
                    fmt::format("logicLookalike: pid={} bundle={} name={} policy={} hidden={} terminated={} "
                                "path={}",
                                app.pid, orQuestion(app.bundleIdentifier), orQuestion(app.localizedName),
                                static_cast<int>(app.activationPolicy), yesNo(app.hidden),
                                yesNo(app.terminated), orQuestion(app.bundlePath)));
        }
        if (!pids.empty())
            for (auto& line : windowServerLines(pids)) lines.push_back(std::move(line));
        return finish();
    }

    const AXElement app = s_.ax.applicationElement(logic->pid);
    lines.push_back(fmt::format("logic: running pid={} frontmost={} hidden={} policy={} bundle={} name={}",
                                logic->pid, yesNo(logicIsFrontmost()), yesNo(logic->hidden),
                                static_cast<int>(logic->activationPolicy),
                                orQuestion(logic->bundleIdentifier), orQuestion(logic->localizedName)));
    // The host's own pid comes first; other processes with the same bundle prefix are added so
    // that windows they own appear in the window server listing too.
    std::vector<Pid> pids{logic->pid};
    int siblings = 0;
    for (const auto& other : running)
        if (text::startsWith(other.bundleIdentifier, "com.apple.logic") && other.pid != logic->pid) {
            pids.push_back(other.pid);
            // The counter rises for each sibling, and lines stop after eight while pids keep being
            // collected.
            if (siblings++ < 8)
                lines.push_back(fmt::format("logicSibling: pid={} bundle={} name={} policy={} hidden={}",
                                            other.pid, orQuestion(other.bundleIdentifier),
                                            orQuestion(other.localizedName),
                                            static_cast<int>(other.activationPolicy), yesNo(other.hidden)));
        }
    // Twenty timed reads give an average cost per call, which helps to judge whether slow sections
    // below are due to a slow application.
    if (auto latency = axLatencyMilliseconds(app, 20))
        lines.push_back(fmt::format("axLatency: {:.2f} ms per call", *latency));

    auto focused = s_.ax.copyAttributeValue(app, "AXFocusedWindow");
    if (focused.ok() && focused.value.element()) {
        // An empty title is written as it is; only a title that cannot be read is "(untitled)".
        auto title = s_.ax.copyAttributeValue(*focused.value.element(), "AXTitle");
        const std::string* text = title.ok() ? title.value.text() : nullptr;
        lines.push_back("focusedWindow: '" + (text ? *text : std::string("(untitled)")) + "'");
    } else {
        // This branch also covers a successful read that held no element, so the printed error
        // code can be the success code.
        lines.push_back(fmt::format("focusedWindow: NONE (AXError {})", static_cast<int>(focused.error)));
    }
    auto mainWindow = s_.ax.copyAttributeValue(app, "AXMainWindow");
    if (mainWindow.ok() && mainWindow.value.element()) {
        auto handle = describeWindow(*mainWindow.value.element());
        lines.push_back("appMainWindow: '" + handle.title + "' subrole=" + handle.subrole +
                        " doc=" + (handle.document.empty() ? "none" : handle.document));
    } else {
        lines.push_back(fmt::format("appMainWindow: NONE (AXError {})", static_cast<int>(mainWindow.error)));
    }
    auto windows = s_.ax.copyAttributeValue(app, "AXWindows");
    std::vector<AXElement> windowList;
    // Entries that are not elements are dropped, so the count printed below is that of usable
    // windows. An unreadable list leaves it at 0, with the error code showing why.
    if (windows.ok() && windows.value.list())
        for (const auto& v : *windows.value.list())
            if (auto* e = v.element()) windowList.push_back(*e);
    lines.push_back(
        fmt::format("axWindows: {} listed (AXError {})", windowList.size(), static_cast<int>(windows.error)));
    for (std::size_t i = 0; i < windowList.size() && i < 12; ++i) {
        const AXElement& w = windowList[i];
        auto handle = describeWindow(w);
        const std::string role = ax::string(s_.ax, w, "AXRole");
        // The header search is a walk of the window, so it is run only for elements whose role is
        // AXWindow; others show "skipped" instead of a misleading 0.
        const std::string headers =
            role == "AXWindow" ? std::to_string(findTrackHeaders(w).size()) : std::string("skipped");
        lines.push_back(fmt::format(
            "window: '{}' {} role={} subrole={} doc={} minimized={} fullscreen={} headers={}", handle.title,
            frameText(frameForElement(w)), orQuestion(role), orQuestion(handle.subrole),
            handle.document.empty() ? "none" : handle.document, yesNo(ax::boolean(s_.ax, w, "AXMinimized")),
            yesNo(ax::boolean(s_.ax, w, "AXFullScreen")), headers));
    }
    for (auto& line : windowServerLines(pids)) lines.push_back(std::move(line));
    std::vector<std::string> screens;
    for (const auto& screen : s_.windowServer.screens())
        screens.push_back(frameText(screen.frame) + (screen.isMain ? " main" : ""));
    lines.push_back("screens: " + text::join(screens, " | "));
    mark("windows");
    // Written after the "windows" mark, so its cost falls under "transport".
    lines.push_back("focus: " + focusSummary());

    if (overBudget("transport")) return finish();
    if (auto project = findMainWindow()) {
        auto playing = transportPlayingState(*project);
        std::string lcd = "unreadable";
        if (auto fingerprint = playheadFingerprint(*project)) {
            std::vector<std::string> parts;
            for (auto v : *fingerprint) parts.push_back(std::to_string(v));
            lcd = "[" + text::join(parts, ", ") + "]";
        }
        // playing has three states: no value prints "absent", and only a present value is read as
        // playing or stopped. Testing for absence first keeps the dereference valid.
        lines.push_back(std::string("transport: element=") +
                        (!playing   ? "absent"
                         : *playing ? "playing"
                                    : "stopped") +
                        " lcd=" + lcd);
    }
    if (!lastTransportTrace.empty()) {
        lines.push_back("--- last transport attempt ---");
        for (const auto& line : lastTransportTrace) lines.push_back(line);
    }
    mark("transport");

    // Looked up again because the application may have quit since the start of the dump.
    if (logicApplication()) {
        auto items = trackMenuItems(app);
        lines.push_back(fmt::format("--- Track menu ({} items) ---", items.size()));
        std::vector<std::string> titles;
        for (const auto& item : items) titles.push_back(item.first);
        if (!titles.empty()) lines.push_back(text::join(titles, " | "));
    }
    mark("menu");

    if (overBudget("headers")) return finish();
    // Searched for again, as the earlier result lived only inside the transport block. The
    // recovery and walk notes are written before the not-found exit, so they are still there to
    // explain a failure.
    auto project = findMainWindow();
    if (lastMainWindowRecovery) lines.push_back(*lastMainWindowRecovery);
    if (lastHeaderWalkNote) lines.push_back("headerWalk: " + *lastHeaderWalkNote);
    if (!project) {
        lines.push_back("mainWindow: NOT FOUND (fullscreen plugin space / hidden / other Space)");
        return finish();
    }
    // The note printed above may stem from an earlier walk. Clearing it first ensures that a note
    // printed after the next call belongs to that call.
    lastHeaderWalkNote.reset();
    auto headers = findTrackHeaders(*project);
    if (lastHeaderWalkNote) lines.push_back("headerWalk: " + *lastHeaderWalkNote);
    lines.push_back(fmt::format("--- track headers ({}) ---", headers.size()));
    for (const auto& h : headers) {
        std::vector<std::string> flags;
        if (h.isFolder) flags.push_back("folder");
        if (h.isMuted) flags.push_back("muted");
        if (ax::boolean(s_.ax, h.element, "AXSelected")) flags.push_back("SELECTED");
        // A muted, selected track 3 named Bass reads: #3 'Bass' [muted,SELECTED]. Without flags
        // the brackets are left out.
        lines.push_back(fmt::format("#{} '{}'{}", h.trackNumber, h.name,
                                    flags.empty() ? "" : " [" + text::join(flags, ",") + "]"));
    }

    if (overBudget("strips")) return finish();
    auto area = inspectorMixerArea(*project);
    // Stays unset both when the mixer area is missing and when its children cannot be read; either
    // case ends in the same line in the else branch.
    std::optional<std::vector<AXElement>> strips;
    if (area) {
        auto children = s_.ax.copyAttributeValue(*area, "AXChildren");
        if (children.ok()) strips = ax::elementsOf(children.value);
    }
    if (strips) {
        lines.push_back(fmt::format("--- inspector strips ({}) ---", strips->size()));
        int budget = kStripElementBudget;
        // Held in a std::function so that the lambda can call itself. It writes a parent before
        // its children, indented two spaces per level, and reads five attributes per element in
        // one request.
        std::function<void(const AXElement&, int, int)> dumpElement = [&](const AXElement& e, int indent,
                                                                          int depth) {
            // Both limits end the branch silently, so a strip cut short by depth or budget carries
            // no marker in the dump.
            if (depth > kStripMaxDepth || budget < 1) return;
            --budget;
            auto values =
                copyAttributes(e, {"AXRole", "AXDescription", "AXValue", "AXValueDescription", "AXChildren"});
            const std::string role = ax::textOf(values[0]).value_or("?");
            const std::string description = ax::textOf(values[1]).value_or("");
            std::string line =
                std::string(2 * static_cast<std::size_t>(indent), ' ') + role + " '" + description + "'";
            // Text is tried first, then number, then boolean shown as 1 or 0. A value of another
            // kind leaves "val=" with nothing after it, which still shows that the attribute
            // exists.
            if (values[2]) {
                std::string shown;
                if (auto* t = values[2]->text())
                    shown = *t;
                else if (auto* n = values[2]->number())
                    shown = text::formatNumber(*n);
                else if (auto* b = values[2]->boolean())
                    shown = *b ? "1" : "0";
                line += " val=" + text::prefixCharacters(shown, 24);
            }
            if (auto vdesc = ax::textOf(values[3]); vdesc && !vdesc->empty())
                line += " vdesc='" + text::prefixCharacters(*vdesc, 24) + "'";
            const auto lower = text::lowercase(description);
            // Send rows and send knobs also get their vertical position and height, so that a knob
            // can be matched to its row by y.
            if ((role == "AXGroup" && sendRowBusNumber(description)) ||
                (role == "AXSlider" && (lower == "send knob" || lower == "sendknob"))) {
                Rect f = frameForElement(e);
                line += fmt::format(" y={} h={}", static_cast<long long>(f.minY()),
                                    static_cast<long long>(f.size.height));
            }
            lines.push_back(std::move(line));
            for (const auto& child : ax::elementsOf(values[4]).value_or(std::vector<AXElement>{}))
                dumpElement(child, indent + 1, depth + 1);
        };
        // The heading counts all the strips, but only the first three are walked.
        for (std::size_t i = 0; i < strips->size() && i < 3; ++i) dumpElement((*strips)[i], 0, 0);
    } else {
        lines.push_back("--- inspector strips: Mixer layout area NOT FOUND (Inspector closed?) ---");
    }
    mark("headersAndStrips");
    std::string dump = finish();
    // Length is measured in characters, not bytes. The cut removes the end first, so the timing
    // line is lost before anything else, and the marker comes on top of maxChars.
    if (text::characterCount(dump) > maxChars)
        dump = text::prefixCharacters(dump, maxChars) + "\n\u2026[truncated]";
    return dump;
}

}  // namespace velmora
