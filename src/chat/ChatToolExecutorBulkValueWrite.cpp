/*
 * Writes volume or pan to a batch of tracks from text values such as "-3 dB", "+5", "64" or "L20".
 * volumeAccess and panAccess bundle one control's reads and writes as closures, in a Mixer strip
 * form and an Inspector form, and executeBulkTrackValueWrite runs every entry through such a
 * bundle. For each entry it picks the route, reads the old value, parses the text, writes, reads
 * back and records the change. Names whose control was not touched go to callWrites_.untouched,
 * and state_ holds the values already written this turn, which limits repeats.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/ValueConverger.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerStripTarget.hpp"

namespace velmora {

using json::Json;

namespace {

const std::vector<std::string> kVolumeFader = {"volumeFader", "volume fader"};
const std::vector<std::string> kPanKnob = {"pan"};

// A whole text read as a number, the words inf and infinity included; "nan" is no number.
std::optional<double> numberText(std::string_view text) {
    auto n = text::parseDouble(text);
    if (!n || std::isnan(*n)) return std::nullopt;
    return n;
}

// Negative infinity gets its own text, for a fader at the bottom. Other levels always carry a
// sign: 0 becomes "+0.0 dB" and -6 becomes "-6.0 dB".
std::string dbText(double db) {
    if (std::isinf(db) && db < 0) return "-\u221e dB";
    return fmt::format("{:+.1f} dB", db);
}

std::string signedOneDecimal(double v) {
    return fmt::format("{:+.1f}", v);
}

// The display routines of one Mixer slider: its value description, else its raw value.
std::string sliderDisplay(LogicInspector& logic, const AXElement& strip,
                          const std::vector<std::string>& names, bool withDescription) {
    auto slider = logic.stripChild(strip, "AXSlider", names);
    if (!slider) return "?";
    if (withDescription) {
        auto r = logic.services().ax.copyAttributeValue(*slider, "AXValueDescription");
        if (r.ok() && r.value.text() && !r.value.text()->empty()) return *r.value.text();
    }
    // The finite test must come before the cast, since converting an infinity or a NaN to an
    // integer is undefined. The fraction is dropped, so 64.7 shows as 64.
    if (auto raw = logic.mixerRawValue(*slider); raw && std::isfinite(*raw))
        return std::to_string(static_cast<long long>(*raw));
    return "?";
}

// Accepts a number or a text holding one, as a strip field may come in either form. A missing key
// or another type gives no value, which a relative move later reports as an unreadable current
// value.
std::optional<double> stripNumber(const StripData& strip, const char* key) {
    auto it = strip.find(key);
    if (it == strip.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return text::parseDouble(text::trim(it->get<std::string>()));
    return std::nullopt;
}

std::optional<std::string> stripText(const StripData& strip, const char* key) {
    auto it = strip.find(key);
    if (it == strip.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return text::formatNumber(it->get<double>());
    return std::nullopt;
}

// Turns a writer that returns an optional level into one that returns text for the message. A
// write can succeed without a level to show, and the text is then "unreadable". The writer is
// moved into the returned closure, which therefore owns it.
ChatToolExecutor::BulkValueAccess::DbWrite dbWriteFrom(
    std::function<std::pair<bool, std::optional<double>>(const AXElement&, double)> write) {
    return [write = std::move(write)](const AXElement& element, double db) -> std::pair<bool, std::string> {
        auto [ok, actual] = write(element, db);
        std::string display = "unreadable";
        if (actual) display = dbText(*actual);
        return {ok, display};
    };
}

}  // namespace

// The closures hold a reference to logic, so the bundle must not outlive it. Those with the mixer
// prefix take a strip element and the others the main window; passing the wrong kind of element
// would search for the control in the wrong place.
ChatToolExecutor::BulkValueAccess ChatToolExecutor::volumeAccess(LogicInspector& logic) {
    BulkValueAccess a;
    a.write = [&logic](const AXElement& window, double raw) { return logic.setTrackVolume(window, raw); };
    a.readCurrentValue = [&logic](const AXElement& window) {
        return stripNumber(logic.readChannelStrip(window), "volume");
    };
    a.readBeforeDisplay = [&logic](const AXElement& window) {
        auto strip = logic.readChannelStrip(window);
        // Prefers the readable display, then the plain value, then "?", so the message always has
        // something to show as the old value.
        return stripText(strip, "volumeDisplay").value_or(stripText(strip, "volume").value_or("?"));
    };
    a.mixerWrite = [&logic](const AXElement& strip, double raw) {
        auto slider = logic.stripChild(strip, "AXSlider", kVolumeFader);
        if (!slider) return false;
        // The converger works on whole steps, so the fraction is cut toward zero: 64.9 becomes 64
        // and -3.7 becomes -3. The result tells whether the slider landed on the target, not
        // merely whether a write was sent.
        return ValueConverger::convergeRaw(logic.services().ax, logic.services().clock, *slider,
                                           "volume fader", static_cast<ValueConverger::Raw>(std::trunc(raw)))
            .landed;
    };
    a.mixerReadCurrentValue = [&logic](const AXElement& strip) -> std::optional<double> {
        auto slider = logic.stripChild(strip, "AXSlider", kVolumeFader);
        return slider ? logic.mixerRawValue(*slider) : std::nullopt;
    };
    a.mixerReadBeforeDisplay = [&logic](const AXElement& strip) {
        return sliderDisplay(logic, strip, kVolumeFader, true);
    };
    // Both dB writers are set for volume. The batch method takes a dB value as a level only if
    // both are present, since it does not know beforehand which route an entry will use.
    a.mixerDbWrite = dbWriteFrom([&logic](const AXElement& strip, double db) {
        auto r = logic.setMixerVolumeToDb(strip, db);
        return std::pair{r.success, r.actualDb};
    });
    a.dbWrite = dbWriteFrom([&logic](const AXElement& window, double db) {
        auto r = logic.setTrackVolumeToDb(window, db);
        return std::pair{r.success, r.actualDb};
    });
    return a;
}

// Same shape as volumeAccess but without dB writers, which is what keeps the batch method from
// reading a pan value as a level.
ChatToolExecutor::BulkValueAccess ChatToolExecutor::panAccess(LogicInspector& logic) {
    BulkValueAccess a;
    a.write = [&logic](const AXElement& window, double raw) { return logic.setTrackPan(window, raw); };
    a.readCurrentValue = [&logic](const AXElement& window) {
        return stripNumber(logic.readChannelStrip(window), "pan");
    };
    a.readBeforeDisplay = [&logic](const AXElement& window) {
        return stripText(logic.readChannelStrip(window), "pan").value_or("?");
    };
    a.mixerWrite = [&logic](const AXElement& strip, double raw) {
        auto slider = logic.stripChild(strip, "AXSlider", kPanKnob);
        if (!slider) return false;
        return ValueConverger::convergeRaw(logic.services().ax, logic.services().clock, *slider, "pan",
                                           static_cast<ValueConverger::Raw>(std::trunc(raw)))
            .landed;
    };
    a.mixerReadCurrentValue = [&logic](const AXElement& strip) -> std::optional<double> {
        auto slider = logic.stripChild(strip, "AXSlider", kPanKnob);
        return slider ? logic.mixerRawValue(*slider) : std::nullopt;
    };
    a.mixerReadBeforeDisplay = [&logic](const AXElement& strip) {
        // Leaves out the value description, so the message shows the knob's raw number, the same
        // scale the writes use.
        return sliderDisplay(logic, strip, kPanKnob, false);
    };
    return a;
}

// Needs the "dB" ending in any case: "-3 dB" gives -3, while "-3" gives nothing and is later read
// as a relative raw move. The length test comes first because the size minus two would wrap around
// on a shorter text.
std::optional<double> ChatToolExecutor::parseDbTarget(std::string_view value) {
    const std::string t = text::trimSpaces(NumberText::normalized(value));
    if (t.size() < 2 || !text::equalsIgnoringCase(t.substr(t.size() - 2), "db")) return std::nullopt;
    return numberText(text::trimSpaces(t.substr(0, t.size() - 2)));
}

// Maps a side and an amount to a signed position: "L20" is -20, "r 15" is 15, "center" is 0. A
// sign after the letter, as in "L-5", is refused, and so is the word "left", whose remainder is no
// number.
std::optional<double> ChatToolExecutor::panPosition(std::string_view value) {
    const std::string t = text::lowercase(text::trimSpaces(value));
    if (t == "c" || t == "center" || t == "centre") return 0.0;
    if (t.empty() || (t[0] != 'l' && t[0] != 'r')) return std::nullopt;
    auto n = numberText(text::trimSpaces(t.substr(1)));
    if (!n || !(*n >= 0)) return std::nullopt;
    return t[0] == 'l' ? -*n : *n;
}

// Builds a warning for the success line when an earlier fader move did not hold, or an empty text
// when there is no record. A track already marked automated is warned about whatever it reads now.
std::string ChatToolExecutor::faderDriftNote(const std::string& threadID, const std::string& track,
                                             bool sharedName, std::optional<double> nowDb) {
    static const std::string kAutomated =
        "A fader move does not hold on an automated track. Tell the user plainly, and make the level change "
        "with a Gain plugin at the end of the chain instead (add_plugin: Gain), which the automation does "
        "not undo";
    const auto* record = faderLeftFor(threadID, track, sharedName);
    if (!record) return "";
    const auto& left = *record;
    if (left.automated)
        return " NOTE: this fader moved on its own during an earlier playback, so the track has volume "
               "automation. " +
               kAutomated;
    // Needs a finite level read before the new write. A fader at negative infinity, or one that
    // could not be read, gives no warning here.
    if (nowDb && std::isfinite(*nowDb) && difference::above(*nowDb, left.db, 0.4))
        return " NOTE: Velmora left this fader at " + fmt::format("{:+.1f} dB", left.db) + " and it read " +
               fmt::format("{:+.1f} dB", *nowDb) +
               " before this move, so the earlier move did not hold. Either the user moved it or the track "
               "has "
               "volume automation, which pulls the fader back whenever Logic plays. If the user did not "
               "touch "
               "it: " +
               kAutomated;
    return "";
}

// Handles each entry on its own, so one failure leaves the rest to go on. The range is symmetric,
// from -maxValue to maxValue, and writeLabel does double duty: it appears in the messages, and the
// text "pan" in any case turns on the pan position syntax.
AgentToolOutputPayload ChatToolExecutor::executeBulkTrackValueWrite(
    const std::string& callID, std::string_view argumentsJSON, const std::string& threadID,
    std::vector<ToolExecution>& toolsUsed, const std::string& toolName, const std::string& writeLabel,
    double maxValue, const BulkValueAccess& access) {
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, toolName, message, std::nullopt, toolsUsed);
    };
    static const std::string kMissing = "Missing `tracks` array of {track_name, value} objects.";
    auto args = parseArgs(argumentsJSON);
    if (!args) return fail("Invalid arguments.");
    auto tracks = args->find("tracks");
    bool objects = tracks != args->end() && tracks->is_array() && !tracks->empty();
    if (objects)
        for (const auto& entry : *tracks) objects = objects && entry.is_object();
    if (!objects) return fail(kMissing);

    // The name is trimmed for lookup, while given keeps the exact spelling so that the lists of
    // targets left out can be matched against the arguments. The value is not trimmed: a leading
    // space hides a sign from the test for a relative move.
    struct Entry {
        std::string name;
        std::string value;
        std::string given;  // the name as the arguments give it
    };
    std::vector<Entry> entries;
    bool numericValue = false;
    bool missingName = false;
    // Entries without a text name and a text value are passed over; they only shape the refusal when
    // nothing is left to write.
    for (const auto& entry : *tracks) {
        auto name = entry.find("track_name");
        auto value = entry.find("value");
        if (name != entry.end() && name->is_string() && value != entry.end() && value->is_string()) {
            entries.push_back({text::trimSpaces(name->get<std::string>()), value->get<std::string>(),
                               name->get<std::string>()});
            continue;
        }
        // Remembers why entries were passed over. If none is left, a number or boolean given as
        // value is reported ahead of a missing name.
        numericValue = numericValue || (value != entry.end() && (value->is_number() || value->is_boolean()));
        missingName = missingName || name == entry.end();
    }
    if (entries.empty()) {
        if (numericValue)
            return fail(
                "`value` must be a STRING, not a JSON number \u2014 e.g. \"-8 dB\" (absolute dB), \"64\" "
                "(absolute raw units), or \"+5\"/\"-5\" (relative move from current). Numbers are ambiguous "
                "between absolute and relative, so they are rejected.");
        if (missingName) return fail("Each entry in `tracks` needs a `track_name` string.");
        return fail(kMissing);
    }
    // Only the entries kept are written to: not one passed over, nor a `track_name` beside the list.
    std::vector<std::string> taken;
    for (const auto& entry : entries) taken.push_back(entry.given);
    leaveOutTargetsNotTaken(*args, std::move(taken));

    auto& logic = s_.logicInspector;
    // When no Mixer session starts, every entry goes through the Inspector. sessionEnd is a named
    // local so that it lives past the loop, until the strip elements are no longer used.
    const bool mixerAvailable = logic.beginMixerSession();
    MixerSessionEnd sessionEnd{logic, mixerAvailable};
    const bool hasDb = static_cast<bool>(access.dbWrite) && static_cast<bool>(access.mixerDbWrite);
    const bool isPan = text::lowercase(writeLabel) == "pan";
    std::vector<std::string> successes;
    std::vector<std::pair<std::string, std::string>> writeFailures;

    // An entry that ends before its write is left out of what the dispatch files as written; one
    // whose write was tried stays in, landed or not, as the control may have moved.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [requested, value, given] = entries[i];
        // A stop ends the batch: the answer tells only what was done.
        if (cancellation_.isCancelled()) {
            // Starts at the current entry, not the next one, because the stop was seen before
            // anything was done to it.
            for (std::size_t rest = i; rest < entries.size(); ++rest)
                callWrites_.untouched.push_back(entries[rest].given);
            break;
        }
        // Built from the requested name, as in "bass|_track_|volume", and used both to count
        // earlier writes and to record new ones. The same track asked for as "#3 Bass" has a key
        // of its own.
        const std::string controlKey = text::lowercase(requested) + "|_track_|" + text::lowercase(writeLabel);
        std::size_t written = 0;
        if (auto thread = state_.paramAdjustmentsThisTurn.find(threadID);
            thread != state_.paramAdjustmentsThisTurn.end())
            if (auto values = thread->second.find(controlKey); values != thread->second.end())
                written = values->second.size();
        // With six values on record for the control this turn, the next write is refused. The
        // check comes before the track is looked up, so a refused entry does not even change the
        // selection.
        if (written >= 6) {
            writeFailures.emplace_back(requested,
                                       "Skipped " + writeLabel + " on '" + requested + "' \u2014 " +
                                           std::to_string(written) +
                                           " writes to this one control this turn is a runaway. Stop, "
                                           "report what each value did, and ask the user.");
            callWrites_.untouched.push_back(given);
            continue;
        }

        // Locate the control: the track's Mixer strip when the Mixer is open, else the Inspector.
        bool mixerRoute = false;
        AXElement element;
        std::string reported;
        // Whether other tracks have this one's name, when the lookup already told.
        std::optional<bool> sharedName;
        std::optional<AXElement> mainWindow;
        std::string before;
        if (mixerAvailable) {
            // A strip that is not found is no failure yet: mixerRoute stays false and the entry
            // falls through to the Inspector.
            if (auto target = logic.mixerStripTarget(requested)) {
                mixerRoute = true;
                element = target->strip;
                reported = target->name;
                // The lookup's answer on shared names is taken only when the request carries a
                // track number. In other cases it stays open and nameShared works it out.
                if (LogicInspector::trackNumberOf(requested)) sharedName = target->sharedName;
                before = access.mixerReadBeforeDisplay(element);
            }
        }
        if (!mixerRoute) {
            auto selected = selectTrackHuntingFolders(requested);
            if (!selected) {
                writeFailures.emplace_back(requested, trackSelectionFailureReason(requested));
                callWrites_.untouched.push_back(given);
                continue;
            }
            element = selected->mainWindow;
            mainWindow = selected->mainWindow;
            reported = selected->header.name;
            // Several headers prove the name is shared. A single one proves nothing, since a copy
            // may sit in a closed folder, so the question is left open.
            if (selected->headersOfItsName > 1) sharedName = true;
            before = access.readBeforeDisplay(element);
        }
        // Tracks of one name are told apart by nothing their headers show: a fader record speaks
        // only of a track whose name no other track has, headers and the Mixer's strips read during
        // this call alike (a copy in a closed folder has a strip and no header). In the Inspector, a
        // track list read without the track just written was not read whole and tells nothing of the
        // others; a list that could not be read at all withholds nothing.
        auto nameShared = [&] {
            if (sharedName && *sharedName) return true;
            // The Mixer route has not fetched the main window, so it is looked up here the first
            // time it is needed.
            if (!mainWindow) mainWindow = logic.findMainWindow();
            std::vector<TrackHeader> headers;
            if (mainWindow) headers = logic.findTrackHeaders(*mainWindow);
            if (!mixerRoute && !headers.empty() && LogicInspector::headersNamed(headers, reported) == 0)
                return true;
            return logic.trackNameShared(reported, false, &headers).value_or(false);
        };

        // Tested before the sign, because "-3 dB" also starts with a minus and would otherwise be
        // taken for a relative move in raw units.
        auto dbTarget = hasDb ? parseDbTarget(value) : std::nullopt;
        if (dbTarget) {
            // Caps the target at the fader's top: "+9 dB" is written as +6.0, and the note below
            // tells the user about the cut. There is no lower cap, so negative infinity goes
            // through as given.
            const double target = std::min(*dbTarget, 6.0);
            std::optional<double> levelBefore;
            if (mixerRoute) {
                if (auto fader = logic.stripChild(element, "AXSlider", kVolumeFader))
                    levelBefore = logic.dbFromDescription(*fader);
            } else {
                levelBefore = logic.readCurrentVolumeDb(element);
            }
            // Replaces the display text with a level in dB, so that both sides of the arrow in the
            // message use one unit. If no level was read, the earlier display stays.
            if (levelBefore) before = dbText(*levelBefore);
            auto [ok, after] =
                mixerRoute ? access.mixerDbWrite(element, target) : access.dbWrite(element, target);
            if (!ok) {
                writeFailures.emplace_back(
                    reported,
                    "dB write missed: target " + signedOneDecimal(target) + " dB, fader reads " + after +
                        ". Verified against the fader's level readout after retrying \u2014 if this "
                        "repeats, the fader may be locked, automated, or the track not writable");
                continue;
            }
            const std::string clampNote =
                *dbTarget > 6.0 ? " (clamped from " + signedOneDecimal(*dbTarget) +
                                      " dB to fader max +6.0 dB; for more boost use add_plugin: Gain)"
                                : "";
            // Worked out once, after the write, and handed to both the drift note and the new
            // record, so the two agree on whether this name can be tracked.
            const bool shared = nameShared();
            // Must run before noteFaderLeftAt: it compares the level found before this write with
            // what an earlier move left behind, not with the level just reached.
            const std::string driftNote = faderDriftNote(threadID, reported, shared, levelBefore);
            // Files the level the fader reads, not the one asked for, so a small miss is not
            // mistaken for drift next time. A text that holds no level files nothing.
            if (auto reached = parseDbNumber(after)) noteFaderLeftAt(threadID, reported, *reached, shared);
            successes.push_back(reported + " " + writeLabel + ": " + before + " \u2192 " + after + clampNote +
                                driftNote);
            recordParameterAdjustment(threadID, controlKey, value);
            continue;
        }

        // A raw value: a pan position, a relative move or an absolute figure.
        double rawValue = 0;
        bool move = false;
        // For pan, a side letter or a word for the centre is tried first. "-20" is not a position
        // and becomes a relative move, so an absolute place on the left has to be written "L20".
        auto position = isPan ? panPosition(value) : std::nullopt;
        if (position) {
            rawValue = *position;
        } else if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
            auto delta = numberText(value);
            if (!delta) {
                writeFailures.emplace_back(reported, "invalid relative value '" + value + "'");
                callWrites_.untouched.push_back(given);
                continue;
            }
            auto current =
                mixerRoute ? access.mixerReadCurrentValue(element) : access.readCurrentValue(element);
            if (!current) {
                writeFailures.emplace_back(reported, "could not read current " + writeLabel);
                callWrites_.untouched.push_back(given);
                continue;
            }
            // The sum can pass the range, which the clamp below corrects: from 64, "+5" gives 69
            // and "-5" gives 59.
            rawValue = *current + *delta;
            move = true;
        } else {
            // Reached only by values without a leading sign, so "64" sets the control to 64
            // whatever it read before.
            auto number = numberText(value);
            if (!number) {
                writeFailures.emplace_back(reported, "invalid value '" + value + "'");
                callWrites_.untouched.push_back(given);
                continue;
            }
            rawValue = *number;
        }
        // An infinite figure is clamped like any other ("inf" is the fader's top, "-inf" its bottom); a
        // move from an unreadable current value may still come out not a number, and writes nothing.
        rawValue = std::clamp(rawValue, -maxValue, maxValue);
        // std::clamp hands a NaN back unchanged, as every comparison with it is false, so this
        // test still works after the clamp. Such a value arises, for example, from adding "+inf"
        // to a current reading of negative infinity.
        if (std::isnan(rawValue)) {
            writeFailures.emplace_back(reported, "could not read current " + writeLabel);
            callWrites_.untouched.push_back(given);
            continue;
        }
        const bool ok = mixerRoute ? access.mixerWrite(element, rawValue) : access.write(element, rawValue);
        if (!ok) {
            // The entry is not added to untouched, because the write was tried and the control may
            // have moved even though it did not land.
            writeFailures.emplace_back(reported, "AX write failed");
            continue;
        }
        // Reads the control again instead of repeating the target, so the message shows where it
        // came to rest.
        const std::string after =
            mixerRoute ? access.mixerReadBeforeDisplay(element) : access.readBeforeDisplay(element);
        // The raw figure is the clamped target without its fraction, so 69.5 prints as 69. For a
        // relative move the requested step is added, since the target alone would not show it.
        std::string line = reported + " " + writeLabel + ": " + before + " \u2192 " + after + " (raw " +
                           std::to_string(static_cast<long long>(rawValue)) +
                           (move ? ", moved " + value + " raw units" : "") + ")";
        if (!isPan)
            line += ". Raw fader units are not dB; for a dB move pass a value ending in dB (\"-3 dB\")";
        successes.push_back(line);
        // Recorded after a write that landed, with the text as it was given and not the clamped
        // number.
        recordParameterAdjustment(threadID, controlKey, value);
    }

    const auto& failures = writeFailures;
    std::string message = successes.empty() ? "No changes applied." : text::join(successes, ". ") + ".";
    if (!failures.empty()) message += " Failed: " + bulkFailureList(failures);
    toolsUsed.push_back({toolName, message, !successes.empty(), callID});
    // An error output is returned only when nothing landed; a mix of outcomes gives "partial",
    // with the failures named in the same message.
    auto output = successes.empty()
                      ? makeErrorToolOutput(callID, message)
                      : makeToolOutput(callID, ActionResult{failures.empty() ? "ok" : "partial", message});
    return output;
}

}  // namespace velmora
