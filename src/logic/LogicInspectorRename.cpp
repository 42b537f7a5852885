/*
 * Renames a track by driving Logic's own Rename Track command. The track is selected first because
 * the menu command acts on the selection, then the name is typed into the header's text field,
 * committed with Return and checked by reading the headers again. Focus is tested before the
 * typing and once more before Return, and a failed test ends the attempt.
 */
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The name without control characters (C0, DEL and C1): a line feed or an escape typed into
// Logic's name field would act as a key command instead of text.
std::string withoutControlCharacters(std::string_view name) {
    std::u16string out;
    // Works on UTF-16 units: surrogates lie far above 0x9F, so pairs pass through whole. U+0085 is
    // dropped, while U+00E9 is kept.
    for (char16_t c : text::toUtf16(name))
        if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) out.push_back(c);
    return text::fromUtf16(out);
}

}  // namespace

LogicInspector::RenameResult LogicInspector::renameTrack(const std::string& currentName,
                                                         const std::string& newName) {
    // Trimming comes after the filter, because a removed character can leave a space at the end:
    // "Bass", a space and a line feed end up as "Bass".
    const std::string name = text::trimSpaces(withoutControlCharacters(newName));
    if (name.empty()) return RenameResult{false, "New name can't be empty.", std::nullopt};
    if (name == currentName) return RenameResult{true, "Name already '" + name + "' \u2014 no-op.", name};
    // The header found here is kept for the rest of the method: its element identifies the right
    // text field, its track number finds the track again after the rename.
    auto selected = selectTrack(currentName);
    if (!selected) return RenameResult{false, "Track '" + currentName + "' not found.", std::nullopt};
    s_.clock.sleepSeconds(0.2);
    auto app = logicApplicationElement();
    if (!app) return RenameResult{false, "Logic process not accessible.", std::nullopt};
    auto item = findMenuItemByTitle(*app, "Rename Track", 8);
    if (!item) return RenameResult{false, "Track > Rename Track menu item not found.", std::nullopt};
    s_.clock.sleepSeconds(0.15);
    s_.ax.performAction(*item, "AXPress");
    s_.clock.sleepSeconds(0.45);

    // Keys are posted to Logic's own process, whichever application is in front, and typed only while
    // Logic's focus is in the text field of the selected track's header: anywhere else they would act
    // as Logic's key commands.
    auto fieldHasFocus = [&] {
        auto focused = ax::element(s_.ax, *app, "AXFocusedUIElement");
        if (!focused || ax::string(s_.ax, *focused, "AXRole") != "AXTextField") return false;
        auto parent = ax::element(s_.ax, *focused, "AXParent");
        return parent && *parent == selected->header.element;
    };
    bool focused = fieldHasFocus();
    const auto start = s_.clock.now();
    // Focus may arrive late, so it is polled every 0.1 seconds for up to a second on top of the
    // fixed pause after the menu press.
    while (!focused && s_.clock.now() - start < Clock::seconds(1.0)) {
        s_.clock.sleepSeconds(0.1);
        focused = fieldHasFocus();
    }
    if (!focused) {
        logTagged("renameTrack", "the rename field did not take the keyboard focus; nothing typed");
        return RenameResult{
            false,
            "Logic's rename field for '" + selected->header.name +
                "' did not take the keyboard focus, so nothing was typed. The track keeps its name.",
            selected->header.name};
    }
    if (!postUnicodeStringToLogic(name)) {
        // Part of the text may have arrived, so Escape is sent here and not Return, which would
        // commit it.
        pressKey(keycode::Escape);
        return RenameResult{false, "Failed to inject rename text.", std::nullopt};
    }
    s_.clock.sleepSeconds(0.2);
    // Checked again because focus can move while the text is going in, and Return would then act
    // elsewhere.
    if (!fieldHasFocus()) {
        return RenameResult{false,
                            "The rename field lost the keyboard focus before Return, so the new name was not "
                            "committed.",
                            std::nullopt};
    }
    pressKey(keycode::Return);
    s_.clock.sleepSeconds(0.4);

    auto window = findMainWindow();
    // Return has already been sent, so a missing window means an unverified result and not a
    // failure.
    if (!window)
        return RenameResult{true, "Rename likely succeeded \u2014 couldn't verify (no main window).", name};
    auto headers = findTrackHeaders(*window);
    const TrackHeader* same = nullptr;
    for (const auto& h : headers)
        if (h.trackNumber == selected->header.trackNumber) {
            same = &h;
            break;
        }
    if (same && same->name == name)
        return RenameResult{true, "Renamed '" + currentName + "' \u2192 '" + name + "'.", name};
    // The search by name alone comes second because it does not tell which track carries the name.
    for (const auto& h : headers)
        if (h.name == name) return RenameResult{true, "Renamed to '" + name + "'.", name};
    return RenameResult{false, "Rename didn't land \u2014 track name didn't change. Try manually or retry.",
                        same ? std::optional<std::string>(same->name) : std::nullopt};
}

}  // namespace velmora
