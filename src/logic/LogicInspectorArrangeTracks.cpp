/*
 * Makes Logic's output channel appear as a row in the Arrange track list and reports the name its
 * header carries. It looks for an existing row first, then finds and presses an item of the Track
 * menu, and finally compares the header names from before and after the press. The item can hide
 * the row as well as show it, so the outcome is judged from the list and not from the press. When
 * the header's name differs from the output channel's, the row is selected to prove which channel
 * it belongs to, and the name is remembered for later calls.
 */
#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

const std::vector<std::string> kOutputItemTitles{"Master Track", "Show Output Track", "Hide Output Track"};

using MenuItems = std::vector<std::pair<std::string, AXElement>>;

// The Track menu item that shows the output channel: a known title first, else any title that
// speaks of an output or master track. (matched title, item)
std::optional<std::pair<std::string, AXElement>> matchOutputItem(const MenuItems& items) {
    // The candidates form the outer loop, so their order decides and not the menu's: "Master
    // Track" wins even if "Show Output Track" stands above it. The candidate's own spelling is
    // returned, which lets the caller compare it exactly.
    for (const auto& candidate : kOutputItemTitles)
        for (const auto& [title, element] : items)
            if (text::equalsIgnoringCase(title, candidate)) return std::make_pair(candidate, element);
    // Here the menu's own wording is returned, so "Hide Master Track" keeps the "hide" prefix that
    // ensureMasterArrangeTrack tests after a failed press.
    for (const auto& [title, element] : items) {
        auto lower = text::lowercase(title);
        if (text::contains(lower, "output track") || text::contains(lower, "master track"))
            return std::make_pair(title, element);
    }
    return std::nullopt;
}

std::vector<std::string> namesOf(const std::vector<TrackHeader>& headers) {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.name);
    return names;
}

// The one name of `longer` that no name of `shorter` uses up, when `longer` has exactly one more.
std::optional<std::string> oneExtraName(const std::vector<std::string>& longer,
                                        std::vector<std::string> shorter) {
    // Any other size difference gives no answer, including equal lists and a shorter first list,
    // so callers can try both argument orders to tell an added row from a removed one.
    if (longer.size() != shorter.size() + 1) return std::nullopt;
    std::vector<std::string> extra;
    for (const auto& name : longer) {
        auto it = std::find(shorter.begin(), shorter.end(), name);
        if (it != shorter.end()) {
            // Each match is removed from the local copy, so duplicates are counted: {"Bass",
            // "Bass"} against {"Bass"} leaves one "Bass" over.
            shorter.erase(it);
        } else {
            extra.push_back(name);
        }
    }
    // A rename at the same moment leaves more than one name over: {"A", "C", "D"} against {"A",
    // "B"} gives "C" and "D", and no guess is made between them.
    if (extra.size() != 1) return std::nullopt;
    return extra.front();
}

}  // namespace

std::optional<AXElement> LogicInspector::trackMenuBarItem(const AXElement& axApp) const {
    auto bar = ax::element(s_.ax, axApp, "AXMenuBar");
    if (!bar) return std::nullopt;
    for (const auto& item : ax::children(s_.ax, *bar))
        if (ax::string(s_.ax, item, "AXTitle") == "Track") return item;
    return std::nullopt;
}

std::vector<std::pair<std::string, AXElement>> LogicInspector::trackMenuItems(const AXElement& axApp) const {
    MenuItems items;
    auto barItem = trackMenuBarItem(axApp);
    if (!barItem) return items;
    // The menu bar item holds the menu and the menu holds the items, hence two levels. Submenus
    // are not entered, and items without a title are skipped.
    for (const auto& menu : ax::children(s_.ax, *barItem))
        for (const auto& item : ax::children(s_.ax, menu)) {
            auto title = ax::string(s_.ax, item, "AXTitle");
            if (!title.empty()) items.emplace_back(title, item);
        }
    return items;
}

json::Json LogicInspector::ensureMasterArrangeTrack() {
    auto window = findMainWindow();
    if (!window) return json::Json{{"error", "Logic not running or main window not found"}};
    const std::string outputName = outputTrackName(*window);
    auto hasOutputRow = [&](const std::vector<TrackHeader>& headers) {
        for (const auto& h : headers)
            if (text::equalsIgnoringCase(text::trimSpaces(h.name), text::trimSpaces(outputName))) return true;
        return false;
    };
    auto headers = findTrackHeaders(*window);
    if (hasOutputRow(headers))
        return json::Json{{"message", outputName + " was already in the Arrange track list."},
                          {"arrange_track_name", outputName}};
    // A name remembered from an earlier call counts only while the last header still carries it. A
    // row of that name higher up is not accepted, since an ordinary track may share it.
    if (outputHeaderName && !headers.empty() && sameTrackName(headers.back().name, *outputHeaderName))
        return json::Json{
            {"message", outputName + " was already in the Arrange track list (its header reads '" +
                            *outputHeaderName + "')."},
            {"arrange_track_name", *outputHeaderName}};

    auto logic = logicApplication();
    if (!logic) return json::Json{{"error", "Logic process not accessible"}};
    const AXElement app = s_.ax.applicationElement(logic->pid);
    const std::string version = logicAppVersion().value_or("unknown");

    std::vector<std::string> seen;
    auto readAndMatch = [&]() -> std::optional<std::pair<std::string, AXElement>> {
        auto items = trackMenuItems(app);
        // The titles of the last reading that had any, in the menu's order: a later reading replaces
        // them, and one that reads nothing leaves them.
        if (!items.empty()) {
            seen.clear();
            for (const auto& item : items) seen.push_back(item.first);
        }
        return matchOutputItem(items);
    };
    // The first reading is made before the clock starts, so a menu that is readable at once costs
    // no wait. With 1.5 and 0.15 there are about ten further readings at most, fewer when each one
    // is slow.
    auto pollMatch = [&](double seconds, double every) {
        auto match = readAndMatch();
        const auto start = s_.clock.now();
        while (!match && s_.clock.now() - start < Clock::seconds(seconds)) {
            s_.clock.sleepSeconds(every);
            match = readAndMatch();
        }
        return match;
    };
    auto match = pollMatch(1.5, 0.15);
    bool openedMenu = false;
    // The second lookup uses a different search over the application and accepts only the fixed
    // titles, in the same order of preference.
    if (!match) {
        for (const auto& candidate : kOutputItemTitles)
            if (auto item = findMenuItemByTitle(app, candidate, 8)) {
                match = std::make_pair(candidate, *item);
                break;
            }
    }
    // The menu is opened only when no reading gave a single title. If titles were read and none
    // matched, control goes on to the error, which lists them.
    if (!match && seen.empty())
        if (auto barItem = trackMenuBarItem(app)) {
            logTagged("ensureMasterArrangeTrack",
                      fmt::format("Logic {} \u2014 Track menu unreadable, opening it once.", version));
            activateLogic();
            s_.clock.sleepSeconds(0.1);
            s_.ax.performAction(*barItem, "AXPress");
            openedMenu = true;
            match = pollMatch(1.5, 0.1);
        }
    if (!match) {
        // The key is posted to Logic's own process, so it closes the menu opened above even when
        // another application is in front.
        if (openedMenu) {
            s_.clock.sleepSeconds(0.2);
            pressKey(keycode::Escape);
        }
        // At most 40 titles go into the message; the minimum keeps the end iterator inside a
        // shorter list.
        std::vector<std::string> firstSeen(seen.begin(),
                                           seen.begin() + std::min<std::size_t>(seen.size(), 40));
        const std::string seenText = seen.empty() ? "the Track menu had no readable items"
                                                  : "Track menu items seen: " + text::join(firstSeen, " | ");
        logTagged("ensureMasterArrangeTrack",
                  fmt::format("Logic {} \u2014 no candidate menu item matched ({}). {}", version,
                              text::join(kOutputItemTitles, ", "), seenText));
        return json::Json{{"error", "Velmora couldn't find the Master Track item in Logic " + version +
                                        "'s Track menu (" + seenText + ")."},
                          {"logicVersion", version}};
    }
    const auto [title, item] = *match;
    logTagged("ensureMasterArrangeTrack",
              fmt::format("Logic {} \u2014 using menu item '{}'.", version, title));
    // This is the baseline for every comparison below, so it has to come from headers read before
    // the press.
    const auto namesBefore = namesOf(headers);

    // Returns the last reading whether or not the condition was met within three seconds, so a
    // caller that depends on the condition has to test it again.
    auto waitForCount = [&](auto done) {
        auto names = namesOf(findTrackHeaders(*window));
        const auto start = s_.clock.now();
        while (!done(names) && s_.clock.now() - start < Clock::seconds(3.0)) {
            s_.clock.sleepSeconds(0.1);
            names = namesOf(findTrackHeaders(*window));
        }
        return names;
    };
    s_.ax.performAction(item, "AXPress");
    // Waiting for any change in the count, not just growth, also catches a press that hid a row
    // already shown.
    auto namesAfter = waitForCount([&](const auto& names) { return names.size() != namesBefore.size(); });
    auto listed = [&] { return hasOutputRow(findTrackHeaders(*window)); };
    // Proves a row by selecting it and checking the strip that becomes selected, so a call changes
    // the user's track selection. Names may repeat, so the last row of that name is taken and
    // addressed by number: with "Audio" at 3 and 7, "#7" is selected.
    auto confirmRow = [&](const std::string& rowName) {
        auto rows = findTrackHeaders(*window);
        const TrackHeader* last = nullptr;
        for (const auto& h : rows)
            if (h.name == rowName) last = &h;
        if (!last) return false;
        auto selected = selectTrack("#" + std::to_string(last->trackNumber));
        return selected && selectedStripIsOutput(selected->mainWindow);
    };

    bool shown = false;
    for (const auto& name : namesAfter)
        if (text::equalsIgnoringCase(text::trimSpaces(name), text::trimSpaces(outputName))) shown = true;
    if (!shown) {
        // One new row under another name, such as {"Kick", "Bass"} becoming {"Kick", "Bass",
        // "Audio 9"}, is only a candidate. It could be an unrelated track added meanwhile, so it
        // must pass confirmRow before it is reported.
        if (auto added = oneExtraName(namesAfter, namesBefore)) {
            if (confirmRow(*added)) {
                // Storing the name lets the next call recognise the row before it touches the
                // menu, where another press could hide it.
                outputHeaderName = *added;
                logTagged(
                    "ensureMasterArrangeTrack",
                    fmt::format("output track shown under header '{}' (strip '{}')", *added, outputName));
                return json::Json{{"message", "Surfaced " + outputName +
                                                  " as Arrange track (its header reads '" + *added + "')."},
                                  {"arrange_track_name", *added}};
            }
            logTagged(
                "ensureMasterArrangeTrack",
                fmt::format("a row '{}' appeared but its channel is not the output; refusing it", *added));
            return json::Json{
                {"error", "Pressed " + title + " and a track '" + *added +
                              "' appeared, but it could not be confirmed as the output track, so "
                              "nothing was done with it."}};
        }
        // With the arguments swapped, the result is a row that disappeared: going from five rows
        // to four suggests that the output was already shown and the press hid it. The second
        // press brings it back.
        if (auto vanished = oneExtraName(namesBefore, namesAfter)) {
            s_.ax.performAction(item, "AXPress");
            // A row that does not come back in time is not looked for: another track may share its name.
            const auto restored =
                waitForCount([&](const auto& names) { return names.size() == namesBefore.size(); });
            // The count is tested again because the wait may have timed out, and the returned row
            // must still prove to be the output before its name is stored.
            if (restored.size() == namesBefore.size() && confirmRow(*vanished)) {
                outputHeaderName = *vanished;
                logTagged("ensureMasterArrangeTrack",
                          fmt::format("output track was already shown under header '{}'; hidden and restored",
                                      *vanished));
                return json::Json{
                    {"message", outputName + " was already in the Arrange track list (its header reads '" +
                                    *vanished + "')."},
                    {"arrange_track_name", *vanished}};
            }
        }
        // Reached when no single added or restored row settled the matter, for instance when the
        // count never changed. It gives the list up to three more seconds to show the output's own
        // name.
        auto pollListed = [&] {
            bool is = listed();
            const auto start = s_.clock.now();
            while (!is && s_.clock.now() - start < Clock::seconds(3.0)) {
                s_.clock.sleepSeconds(0.05);
                is = listed();
            }
            return is;
        };
        if (!pollListed()) {
            // These titles can belong to an item whose press hides the row, so one more press may
            // show it. Other titles, such as "Show Output Track", go straight to the error.
            if (title == "Master Track" || text::startsWith(text::lowercase(title), "hide")) {
                s_.ax.performAction(item, "AXPress");
                if (pollListed())
                    return json::Json{
                        {"message", "Surfaced " + outputName + " as Arrange track (took two presses)."},
                        {"arrange_track_name", outputName}};
            }
            return json::Json{
                {"error", "Pressed " + title + " but " + outputName + " didn't appear in the track list."}};
        }
    }
    // Here the row was found under the output channel's own name, so no selection check was needed
    // and outputHeaderName stays as it was.
    return json::Json{{"message", "Surfaced " + outputName + " as Arrange track."},
                      {"arrange_track_name", outputName}};
}

}  // namespace velmora
