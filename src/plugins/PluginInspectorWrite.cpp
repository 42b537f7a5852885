/*
 * Writes a named parameter of a plug-in through its window and checks afterwards which switch and
 * selector writes did not hold. writeParameter opens the window and looks the plug-in up in the
 * map store: with a map, writeMapped tries the editor view first and Controls view second; without
 * one, writeUnmapped goes through Controls view and may add a note on what the plug-in's own
 * window shows. Switching views yields a new window handle, or none, so each step works with the
 * handle from its latest switch. cachedDepValues carries dependency values from one write to the
 * next, and writeMapped drops an entry once it has written that parameter.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/EditorFace.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/MappedPluginWriter.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"

namespace velmora {

namespace {

PluginWriteResult failure(std::string message, std::optional<LogicAXError> error = std::nullopt) {
    return PluginWriteResult{false, std::move(message), std::nullopt, std::move(error)};
}

const char* const kWindowMissing = "Plugin window missing after view switch";

// Clears the plug-in being worked on when a write ends, however it ends.
struct WritingPluginScope {
    // The name is shared state that writeUnmapped reads to build its key for learned readouts. The
    // destructor empties it instead of restoring an earlier name, so scopes must not be nested,
    // and a copy would clear it too early.
    explicit WritingPluginScope(const std::string& name) { LearnedRanges::currentPlugin() = name; }
    ~WritingPluginScope() { LearnedRanges::currentPlugin().reset(); }
    WritingPluginScope(const WritingPluginScope&) = delete;
    WritingPluginScope& operator=(const WritingPluginScope&) = delete;
};

// Momentary and text parameters are left out, so a failed editor write of those is returned as it
// is, with no second try in Controls view.
bool isMappedFallbackType(ParameterType t) {
    return t == ParameterType::continuous || t == ParameterType::discrete || t == ParameterType::toggle ||
           t == ParameterType::radio || t == ParameterType::selector;
}

// A number with an empty unit: "0.5", "1".
bool plainNumber(const std::string& value) {
    auto r = EditorFace::reading(value);
    return r && r->unit.empty();
}

}  // namespace

// Ids and labels of the whole map are tried before the secondary names, so a later parameter's id
// wins over an earlier one's Controls label. Case and outer spaces don't count: " Mix " finds the
// id "mix". The pointer leads into the map and lasts only as long as the map does.
const ParameterDef* PluginInspector::findParameterDef(const PluginMap& map, const std::string& name) {
    const std::string needle = text::lowercase(text::trimSpaces(name));
    for (const auto& p : map.parameters)
        if (text::lowercase(p.id) == needle || text::lowercase(p.label) == needle) return &p;
    for (const auto& p : map.parameters)
        if ((p.controlsLabel && text::lowercase(*p.controlsLabel) == needle) ||
            (p.editorAX && p.editorAX->title && text::lowercase(*p.editorAX->title) == needle))
            return &p;
    return nullptr;
}

// Gives a refusal when a parameter this one depends on has a known value outside the allowed ones.
// An empty result lets the write go on, and that includes the cases where the value could not be
// found out.
std::optional<PluginWriteResult> PluginInspector::checkHardDependencies(const ParameterDef& def,
                                                                        const PluginMap& map,
                                                                        const AXElement& axApp,
                                                                        const AXElement& mainWindow) {
    if (!def.dependsOn || def.dependsOn->empty()) return std::nullopt;
    auto parameterOf = [&](const std::string& id) -> const ParameterDef* {
        for (const auto& p : map.parameters)
            if (p.id == id) return &p;
        return nullptr;
    };
    // Only dependencies without a cached value cost a trip to Controls view; when all are cached,
    // the window isn't touched here.
    std::vector<const Dependency*> missing;
    for (const auto& d : *def.dependsOn)
        if (!cachedDepValues.count(d.parameterId)) missing.push_back(&d);
    if (!missing.empty()) {
        auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
        if (!window) return std::nullopt;
        const auto rows = ControlsViewFallback::read(logic_.services().ax, logic_.services().clock, *window);
        // The rows are already read, so the editor can come back now. The handle is dropped
        // because writeMapped asks for its own afterwards.
        switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
        for (const auto* d : missing) {
            const ParameterDef* other = parameterOf(d->parameterId);
            if (!other) continue;
            auto row = bestControlsMatch(other->controlsLabel.value_or(other->label), other->type, rows);
            if (!row) continue;
            const std::string shown = row->currentDisplay.value_or("");
            // Controls view shows labels while the allowed values are compared as option ids, so
            // the text is turned into an id where an option matches. With an option of id "sync"
            // and label "Tempo Sync", a shown "tempo sync" is cached as "sync"; text that matches
            // no option is kept unchanged.
            std::string cached = shown;
            if (other->options)
                for (const auto& o : *other->options)
                    if (text::lowercase(o.label) == text::lowercase(shown) ||
                        text::lowercase(o.id) == text::lowercase(shown)) {
                        cached = o.id;
                        break;
                    }
            cachedDepValues[d->parameterId] = cached;
        }
    }
    for (const auto& d : *def.dependsOn) {
        const ParameterDef* other = parameterOf(d.parameterId);
        if (!other) continue;
        auto it = cachedDepValues.find(d.parameterId);
        // An unknown or blank value is no ground for refusal.
        if (it == cachedDepValues.end() || it->second.empty()) continue;
        const std::string& current = it->second;
        // Each dependency must hold, but one match among its values is enough. The comparison is
        // exact, including case.
        if (std::find(d.values.begin(), d.values.end(), current) != d.values.end()) continue;
        // Turns ids back into labels for the message; an id without an option is shown as it is.
        auto labelOf = [&](const std::string& id) {
            if (other->options)
                for (const auto& o : *other->options)
                    if (o.id == id) return o.label;
            return id;
        };
        std::vector<std::string> allowed;
        for (const auto& v : d.values) allowed.push_back(labelOf(v));
        return failure(def.label + " isn't available when " + other->label + " is " + labelOf(current) +
                       ". Allowed: " + text::join(allowed, ", ") + ".");
    }
    return std::nullopt;
}

// The window passed in has to show Controls view already; the callers switch to it just before.
PluginWriteResult PluginInspector::controlsWrite(const std::string& name, const std::string& value,
                                                 const AXElement& window, const AXElement& axApp) {
    ControlsViewFallback::WriteServices services{logic_.services().ax, logic_.services().clock,
                                                 logic_.services().events};
    return ControlsViewFallback::write(services, name, value, window, axApp, true);
}

PluginWriteResult PluginInspector::writeMapped(const PluginSlot& slot, const PluginMap& map,
                                               const std::string& parameterName, const std::string& value,
                                               const AXElement& axApp, const AXElement& mainWindow) {
    const ParameterDef* def = findParameterDef(map, parameterName);
    if (!def) {
        // A name the map doesn't know can still be the label of a row in Controls view, so it is
        // tried there before giving up.
        auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
        if (!window) return failure(kWindowMissing);
        logTagged("writeParameter",
                  fmt::format("'{}' not in {}'s map \u2014 trying Controls view runtime path", parameterName,
                              slot.name));
        auto result = controlsWrite(parameterName, value, *window, axApp);
        if (result.success) switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
        return result;
    }
    // A hidden parameter is answered as if it didn't exist, and the list offers only the visible
    // ids. It doesn't get the Controls view attempt that unknown names get.
    if (def->isHidden()) {
        std::vector<std::string> available;
        for (const auto& p : map.parameters)
            if (!p.isHidden()) available.push_back(p.id);
        return failure("Parameter '" + parameterName + "' not found in " + map.name +
                           ". Available parameters: " + LogicAXError::list(available) + ".",
                       LogicAXError::parameterNotFound(parameterName, map.name, available));
    }
    // This comes before the editor window is fetched, because the check may switch to Controls
    // view and back, which would leave an earlier handle out of date.
    if (auto refusal = checkHardDependencies(*def, map, axApp, mainWindow)) return *refusal;
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    if (!window) return failure(kWindowMissing);
    auto result = MappedPluginWriter::write(logic_, *def, value, *window, map, &controlMemo_);
    if (result.success) {
        // The cached value is outdated after the write. Erasing it makes the next dependency check
        // read the parameter again.
        cachedDepValues.erase(def->id);
        return result;
    }
    if (!isMappedFallbackType(def->type)) return result;
    auto controls = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!controls) return result;
    // Controls view may name the parameter differently from the editor, so its own label is
    // preferred when the map has one.
    const std::string label = def->controlsLabel.value_or(def->label);
    logTagged(
        "writeParameter",
        fmt::format(
            "mapped editor-view failed for '{}' on '{}' \u2014 trying Controls view fallback (label '{}')",
            def->label, slot.name, label));
    auto fallback = controlsWrite(label, value, *controls, axApp);
    if (fallback.success) {
        logTagged("writeParameter",
                  fmt::format("Controls view fallback recovered '{}' on '{}'", def->label, slot.name));
        cachedDepValues.erase(def->id);
        switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
        return fallback;
    }
    logTagged("writeParameter", fmt::format("Controls fallback ALSO failed for '{}' on '{}': {}", def->label,
                                            slot.name, fallback.message));
    // When both ways fail, the caller gets the editor's failure; the reason from Controls view
    // goes only to the log.
    return result;
}

PluginWriteResult PluginInspector::writeUnmapped(const PluginSlot& slot, const std::string& parameterName,
                                                 const std::string& value, const AXElement& axApp,
                                                 const AXElement& mainWindow) {
    (void)slot;
    // A value with a real unit is first aimed at through the plug-in's own face. An empty answer
    // from writeByFace means the Controls view path below takes over.
    if (EditorFace::isRealUnitTarget(value))
        if (auto aimed = writeByFace(parameterName, value, axApp, mainWindow)) return *aimed;

    // A bare knob position on a plug-in whose Controls view shows positions: watch what its own window
    // says the position came to.
    std::optional<std::string> watchedLabel;
    std::optional<std::vector<EditorFace::Text>> beforeImage;
    if (plainNumber(value) && !EditorFace::isRealUnitTarget(value))
        if (auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls)) {
            const auto rows =
                ControlsViewFallback::read(logic_.services().ax, logic_.services().clock, *window);
            // Only continuous rows are counted, since switches and selectors say nothing about
            // whether the plug-in shows knob positions.
            std::size_t continuous = 0, bare = 0;
            for (const auto& r : rows) {
                if (r.def.type != ParameterType::continuous) continue;
                ++continuous;
                if (EditorFace::isBarePosition(r.currentDisplay)) ++bare;
            }
            // Needs at least three continuous rows, 60 percent of them bare, worked out in whole
            // numbers. With 5 rows and 3 bare, 30 >= 30 passes; with 4 rows and 2 bare, 20 >= 24
            // fails.
            if (continuous >= 3 && bare * 10 >= continuous * 6)
                for (const auto& r : rows) {
                    if (!text::equalsIgnoringCase(r.def.label, parameterName)) continue;
                    // The row must fit the range 0 to 1. A bound that isn't given counts as
                    // fitting, while a displayMax of 100 rules the row out.
                    if ((!r.def.displayMax || *r.def.displayMax <= 1) &&
                        (!r.def.displayMin || *r.def.displayMin >= 0) &&
                        EditorFace::isBarePosition(r.currentDisplay)) {
                        watchedLabel = r.def.label;
                        // The texts have to be read before the write, as they are the only record
                        // of the old readout.
                        beforeImage = readFaceTexts(axApp, mainWindow);
                    }
                    break;
                }
        }
    // Controls view is asked for again because the face may have been read since the first switch.
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!window) return failure(kWindowMissing);
    auto result = controlsWrite(parameterName, value, *window, axApp);
    if (result.success && watchedLabel) {
        // Without an earlier image there is nothing to compare with, so the second reading is
        // skipped.
        const auto afterImage = beforeImage ? readFaceTexts(axApp, mainWindow) : std::nullopt;
        std::string note;
        if (!beforeImage || !afterImage) {
            note =
                " This is a knob position (0 to 1), not a real value, and the plugin's window could not be "
                "read "
                "to say what it came to. To set a real value, pass it with its unit.";
        } else {
            // For the plug-in "Echo" and the label "Mix" the key is "Echo|mix": only the label is
            // lowercased. The name is the one set by WritingPluginScope.
            const std::string key =
                LearnedRanges::currentPlugin().value_or("?") + "|" + text::lowercase(*watchedLabel);
            std::optional<EditorFace::Text> readout;
            auto learned = EditorFace::learned().find(key);
            // A learned place settles which readout belongs to the control. Otherwise a readout is
            // accepted only if it is the single one that changed; with two changes nothing tells
            // which one answered.
            if (learned != EditorFace::learned().end()) {
                readout = EditorFace::text(Point{learned->second.x, learned->second.y}, *afterImage);
            } else {
                auto changed = EditorFace::changedReadouts(*beforeImage, *afterImage);
                if (changed.size() == 1) readout = changed.front();
            }
            std::optional<EditorFace::Text> was;
            // The old text is looked up at the centre of the new readout's box: with minX 100 and
            // width 40, x is 120. Text that grows or shrinks a little can still be found this way.
            if (readout)
                was = EditorFace::text(Point{readout->box.minX() + readout->box.size.width / 2,
                                             readout->box.minY() + readout->box.size.height / 2},
                                       *beforeImage);
            if (!readout || !EditorFace::reading(readout->string) || !was) {
                note =
                    " This is a knob position (0 to 1), not a real value, and the plugin's window did not "
                    "show "
                    "which readout answered. To set a real value, pass it with its unit.";
            } else if (was->string == readout->string) {
                note = " On the plugin's own window this control shows " + readout->string + ", as before.";
            } else {
                note = " On the plugin's own window this control now shows " + readout->string + " (was " +
                       was->string +
                       "). The number written was a knob position (0 to 1), not a real value: if " +
                       readout->string + " is not what was meant, write the value again with its unit.";
            }
        }
        result.message += note;
    }
    // During a batch the window stays in Controls view, which spares a switch back and forth
    // between writes.
    if (!inWriteBatch) switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    return result;
}

PluginWriteResult PluginInspector::writeParameter(const PluginSlot& slot, const AXElement& mainWindow,
                                                  const std::string& parameterName,
                                                  const std::string& value) {
    // Declared first so that the name is in place for everything below and is cleared on each of
    // the returns.
    WritingPluginScope scope(slot.name);
    WindowInHandScope inHand(windowInHand_);
    // The flag is shared beyond this object, so it is set anew for each write: probing is allowed
    // only while the transport isn't playing.
    LearnedRanges::probingAllowed() = !transportPlaying(mainWindow);
    auto app = logic_.logicApplication();
    if (!app) return failure("Logic Pro is not running", LogicAXError::logicNotRunning());
    const AXElement axApp = logic_.services().ax.applicationElement(app->pid);
    if (!ensurePluginWindowOpen(slot, axApp, mainWindow)) return failure("Could not open plugin window");
    // The slot name is lowercased for the lookup, so the store's keys have to be lowercase to be
    // found.
    auto map = mapStore_.mapsByKey.find(text::lowercase(slot.name));
    if (map != mapStore_.mapsByKey.end())
        return writeMapped(slot, map->second, parameterName, value, axApp, mainWindow);
    return writeUnmapped(slot, parameterName, value, axApp, mainWindow);
}

bool PluginInspector::transportPlaying(const AXElement& mainWindow) {
    // The Play button answers in one read; where no Play element answers, the whole transport is read.
    if (auto playing = logic_.transportPlayingState(mainWindow)) return *playing;
    // An isPlaying that is absent or not a boolean counts as not playing.
    const auto reading = logic_.readTransport(mainWindow);
    const auto playing = reading.find("isPlaying");
    return playing != reading.end() && playing->is_boolean() && playing->get<bool>();
}

// Compares written words with what Controls view shows now and returns the differing ones with the
// shown text. An empty result can also mean that Logic, the window or a matching row wasn't found,
// so it doesn't prove that the writes held.
std::vector<PluginInspector::Reverted> PluginInspector::reverted(
    const std::vector<std::pair<std::string, std::string>>& writes, const PluginSlot& slot,
    const AXElement& mainWindow) {
    (void)slot;
    // Only values without any digit are checked: "Off" is kept, "1/4" and "-6 dB" are left out.
    std::vector<std::pair<std::string, std::string>> words;
    for (const auto& w : writes)
        if (std::none_of(w.second.begin(), w.second.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
            words.push_back(w);
    if (words.empty()) return {};
    auto app = logic_.logicApplication();
    if (!app) return {};
    const AXElement axApp = logic_.services().ax.applicationElement(app->pid);
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!window) return {};
    // Gives a control that jumps back time to do so before its row is read.
    logic_.services().clock.sleepSeconds(0.5);
    std::vector<ParameterEntry> rows;
    for (auto& r : ControlsViewFallback::read(logic_.services().ax, logic_.services().clock, *window))
        if (r.def.type == ParameterType::toggle || r.def.type == ParameterType::selector)
            rows.push_back(std::move(r));
    std::vector<Reverted> out;
    for (const auto& [name, value] : words) {
        const std::string lowerName = text::lowercase(name);
        const ParameterEntry* row = nullptr;
        for (const auto& r : rows)
            if (text::lowercase(r.def.label) == lowerName) {
                row = &r;
                break;
            }
        // With no exact label, either name may be the start of the other: "Sync" finds "Sync Mode"
        // and the reverse. The first such row in window order is taken.
        if (!row)
            for (const auto& r : rows) {
                const std::string l = text::lowercase(r.def.label);
                if (text::startsWith(l, lowerName) || text::startsWith(lowerName, l)) {
                    row = &r;
                    break;
                }
            }
        if (!row || !row->currentDisplay) continue;
        const std::string shown = text::trimSpaces(*row->currentDisplay);
        if (shown.empty()) continue;
        const std::string wanted = text::trimSpaces(value);
        // Different wording for the same switch state is not reported as a change.
        if (text::equalsIgnoringCase(shown, wanted) || ControlsViewFallback::sameSwitchState(shown, wanted))
            continue;
        out.push_back({name, shown});
    }
    if (!inWriteBatch) switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    return out;
}

}  // namespace velmora
