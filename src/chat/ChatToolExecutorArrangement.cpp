/*
 * Reads the regions of Logic's Arrange view and ties them to the activity map of bars already
 * heard. The tool entry point resolves the requested tracks, filters the rows, updates the map and
 * then attaches its heard and silent bars before returning JSON. The other methods answer narrower
 * questions about one track's region spans, going through the headers and the mixer snapshot when
 * a folder track has no unmuted regions of its own.
 */
#include <map>
#include <set>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "capture/ActivityMapStore.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

using json::Json;

namespace {

// The [startBar, endBar] pairs of a row's "spans"; muted regions are kept unless `unmutedOnly`.
std::vector<std::vector<int>> spanPairs(const Json& row, bool unmutedOnly) {
    // Spans that are not objects or lack integer bars are skipped, so a missing or malformed list
    // yields no pairs rather than an error.
    std::vector<std::vector<int>> pairs;
    auto spans = row.find("spans");
    if (spans == row.end() || !spans->is_array()) return pairs;
    for (const auto& span : *spans) {
        if (!span.is_object()) continue;
        auto start = span.find("startBar");
        auto end = span.find("endBar");
        if (start == span.end() || end == span.end() || !start->is_number_integer() ||
            !end->is_number_integer())
            continue;
        if (unmutedOnly && span.value("muted", false) == true) continue;
        pairs.push_back({start->get<int>(), end->get<int>()});
    }
    return pairs;
}

// The result points into rows, so it holds only while that vector lives unchanged. The first row
// with the number wins.
const Json* rowForTrack(const std::vector<Json>& rows, std::int64_t trackNumber) {
    for (const auto& row : rows) {
        auto number = row.find("trackNumber");
        if (number != row.end() && number->is_number_integer() && number->get<std::int64_t>() == trackNumber)
            return &row;
    }
    return nullptr;
}

std::optional<std::string> rowName(const Json& row) {
    auto name = row.find("name");
    if (name == row.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

Json rangePairs(const std::vector<ActivityMapStore::BarRange>& ranges) {
    Json pairs = Json::array();
    for (const auto& r : ranges) pairs.push_back(Json::array({r.startBar, r.endBar}));
    return pairs;
}

}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kNumberReference(R"(^#(\d+))");
}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeGetArrangement(const std::string& callID,
                                                               std::string_view argumentsJSON,
                                                               std::vector<ToolExecution>& toolsUsed) {
    // Records the failure in toolsUsed and builds the error output from the same message, so the
    // two agree.
    auto fail = [&](const std::string& message) {
        toolsUsed.push_back({"get_arrangement", message, false, callID});
        return makeErrorToolOutput(callID, message);
    };
    std::vector<std::string> references;
    // Arguments that do not parse leave references empty, which means the whole arrangement, not a
    // failure.
    if (auto args = parseArgs(argumentsJSON)) {
        auto addReference = [&](const Json& value) {
            if (!value.is_string()) return;
            auto reference = text::trimSpaces(value.get<std::string>());
            if (!reference.empty()) references.push_back(reference);
        };
        if (auto names = args->find("track_names"); names != args->end() && names->is_array())
            for (const auto& name : *names) addReference(name);
        if (auto name = args->find("track_name"); name != args->end()) addReference(*name);
    }

    auto [window, failure] = mainWindowOrFailure();
    if (!window) return fail(failure.value_or("Logic's Tracks window could not be found."));

    std::set<std::int64_t> numbers;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> requested;
    for (const auto& reference : references) {
        std::string digits;
        // The pattern is anchored only at the start, so "#12" and "#12 Bass" both give 12.
        // "#hats", or digits that parseInteger rejects, fall through and are matched as a name.
        if (text::startsWith(reference, "#") && RE2::PartialMatch(reference, kNumberReference, &digits)) {
            if (auto number = text::parseInteger(digits)) {
                // An unknown number ends the call before the arrangement is read; an unknown name
                // is only reported as missing later.
                if (!trackNumberToName(reference))
                    return fail("No track numbered " + reference +
                                ". Track numbers come from the runtime track list or a DUPLICATE_TRACK_NAME "
                                "error.");
                numbers.insert(*number);
                requested.emplace_back(reference, *number);
                continue;
            }
        }
        names.push_back(text::lowercase(reference));
        requested.emplace_back(reference, std::nullopt);
    }

    auto& logic = s_.logicInspector;
    auto rows = logic.readArrangement(*window);

    if (!references.empty()) {
        // Substring match on lowercased text: "bass" keeps "Sub Bass" as well as "Bass". The
        // filter and the missing check share it, so a row kept for a name also makes that name
        // count as found.
        auto nameMatches = [&](const std::string& lowerName, const std::string& wanted) {
            return lowerName == wanted || text::contains(lowerName, wanted);
        };
        std::vector<Json> kept;
        std::set<std::int64_t> keptNumbers;
        std::vector<std::string> keptNames;
        for (auto& row : rows) {
            auto name = rowName(row);
            if (!name) {
                kept.push_back(std::move(row));
                continue;
            }
            const std::string lower = text::lowercase(*name);
            // -1 stands for a row without a number; it cannot be asked for, because the pattern
            // takes digits only.
            const auto number = row.value("trackNumber", std::int64_t{-1});
            bool match = numbers.count(number) > 0;
            for (const auto& wanted : names) match = match || nameMatches(lower, wanted);
            if (!match) continue;
            // Noted before the row is moved into kept; the missing check below reads these copies.
            keptNumbers.insert(number);
            keptNames.push_back(lower);
            kept.push_back(std::move(row));
        }
        std::vector<std::string> missing;
        for (const auto& [reference, number] : requested) {
            bool found = false;
            if (number) {
                found = keptNumbers.count(*number) > 0;
            } else {
                const std::string wanted = text::lowercase(reference);
                for (const auto& name : keptNames) found = found || nameMatches(name, wanted);
            }
            if (!found) missing.push_back(reference);
        }
        // The note is an extra row without a name key, so the name-based loops below step over it
        // and the rows that were found are still returned.
        if (!missing.empty())
            kept.push_back(
                Json{{"error", "Not in the Arrange view (inside a collapsed folder, or misspelled): " +
                                   text::join(missing, ", ")}});
        rows = std::move(kept);
    }

    // Counted without regard to case, so "Bass" and "bass" make 2 and both rows get the note
    // instead of heard bars.
    std::map<std::string, int> nameCounts;
    for (const auto& row : rows)
        if (auto name = rowName(row)) nameCounts[text::lowercase(*name)] += 1;

    auto* map = readTools.activityMap;
    for (auto& row : rows) {
        auto name = rowName(row);
        if (!name) continue;
        // A row whose spans could not be measured says nothing about where the track plays: it
        // must not make the map forget what was heard.
        const bool spansUnknown = row.value("spansUnknown", false) == true;
        if (map && !spansUnknown) {
            // Brings the map in line with the regions before its ranges are read further down.
            // Muted spans are passed too.
            map->reconcileArrangement(*name, spanPairs(row, false));
            if (row.contains("hasContent") && row["hasContent"] == false) map->forgetAudibleBars(*name);
        }
        if (nameCounts[text::lowercase(*name)] > 1 || (map && map->isAmbiguous(*name))) {
            row["audibleBarsNote"] =
                "several tracks share this name \u2014 heard-energy data can't be attributed to a specific "
                "one";
            continue;
        }
        if (!map) continue;
        // Empty ranges add no key, so a missing audibleBars means the map gave none; bars heard as
        // silent have their own key.
        if (auto audible = map->audibleRanges(*name); !audible.empty())
            row["audibleBars"] = rangePairs(audible);
        if (auto silent = map->heardSilentRanges(*name); !silent.empty())
            row["heardSilentBars"] = rangePairs(silent);
        if (auto sparse = map->sparseBeatDetail(*name); !sparse.empty()) {
            Json beats = Json::object();
            for (const auto& [bar, heard] : sparse) beats[std::to_string(bar)] = heard;
            row["sparseBarBeats"] = beats;
        }
    }

    toolsUsed.push_back({"get_arrangement",
                         "Read arrangement: " + std::to_string(rows.size()) + " tracks with regions.", true,
                         callID});
    Json output = Json::array();
    for (auto& row : rows) output.push_back(std::move(row));
    return {callID, json::dumpCompact(output), std::nullopt};
}

std::vector<std::vector<int>> ChatToolExecutor::pruneActivityMap(const std::string& trackName,
                                                                 const AXElement& mainWindow) {
    auto rows = s_.logicInspector.readArrangement(mainWindow, trackName);
    // Prefers the row whose whole name matches, ignoring case, and otherwise takes the first row
    // with a name key. The pointer stays valid because rows is not changed before the return.
    const Json* chosen = nullptr;
    for (const auto& row : rows)
        if (auto name = row.find("name"); name != row.end() && name->is_string() &&
                                          text::equalsIgnoringCase(name->get<std::string>(), trackName)) {
            chosen = &row;
            break;
        }
    if (!chosen)
        for (const auto& row : rows)
            if (row.contains("name")) {
                chosen = &row;
                break;
            }
    auto spans = chosen ? spanPairs(*chosen, false) : std::vector<std::vector<int>>{};
    if (auto* map = readTools.activityMap) {
        map->reconcileArrangement(trackName, spans);
        if (chosen && chosen->contains("hasContent") && (*chosen)["hasContent"] == false)
            map->forgetAudibleBars(trackName);
    }
    return spans;
}

std::vector<std::vector<int>> ChatToolExecutor::regionSpans(std::int64_t trackNumber,
                                                            const AXElement& mainWindow) {
    // Muted regions are included here, unlike in regionSpansWithMembers. An empty result covers
    // both an unknown track and a track without regions.
    auto rows = s_.logicInspector.readArrangement(mainWindow);
    const Json* row = rowForTrack(rows, trackNumber);
    return row ? spanPairs(*row, false) : std::vector<std::vector<int>>{};
}

// Gives the track's own unmuted spans, or for a folder without any, those of its members. Members
// are counted in the mixer, as the strips following the folder's strip that feed its input bus,
// and then mapped back to track numbers. A step that cannot be resolved gives an empty list.
std::vector<std::vector<int>> ChatToolExecutor::regionSpansWithMembers(std::int64_t trackNumber,
                                                                       const AXElement& mainWindow) {
    auto& logic = s_.logicInspector;
    auto rows = logic.readArrangement(mainWindow);
    auto spansOf = [&](std::int64_t number) {
        const Json* row = rowForTrack(rows, number);
        return row ? spanPairs(*row, true) : std::vector<std::vector<int>>{};
    };
    auto own = spansOf(trackNumber);
    if (!own.empty()) return own;

    auto headers = logic.findTrackHeadersWithIndent(mainWindow);
    auto folder = std::find_if(headers.begin(), headers.end(), [&](const TrackHeaderWithIndent& h) {
        return h.header.trackNumber == trackNumber;
    });
    if (folder == headers.end() || !folder->header.isFolder) return {};
    // The last snapshot taken serves when the cache gives none; without either, the members cannot
    // be counted.
    auto snapshot = logic.cachedMixerSnapshot(900);
    if (!snapshot) snapshot = logic.lastMixerSnapshot;
    if (!snapshot) return {};

    // Folders may share a name, so the match goes by order: for the lower of two "Drums" folders
    // position is 1, and the second expanded "Drums" strip is taken.
    std::size_t position = 0;
    for (auto it = headers.begin(); it != folder; ++it)
        if (it->header.isFolder && text::equalsIgnoringCase(it->header.name, folder->header.name)) ++position;
    const MixerStripSnapshot* stack = nullptr;
    std::size_t stackIndex = 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < snapshot->strips.size(); ++i) {
        const auto& strip = snapshot->strips[i];
        if (!strip.stackExpanded || !text::equalsIgnoringCase(strip.name, folder->header.name)) continue;
        if (seen++ == position) {
            stack = &strip;
            stackIndex = i;
            break;
        }
    }
    if (!stack || !stack->inputBus) return {};
    std::int64_t members = 0;
    // Members have to sit directly after the stack strip. For a stack at index 4, if strips 5, 6
    // and 7 output to its input bus and strip 8 does not, members is 3, even if a later strip uses
    // the same bus.
    for (std::size_t i = stackIndex + 1; i < snapshot->strips.size(); ++i) {
        const auto& output = snapshot->strips[i].output;
        if (!output || !text::equalsIgnoringCase(*output, *stack->inputBus)) break;
        ++members;
    }
    std::vector<std::vector<int>> spans;
    for (std::int64_t k = 1; k <= members; ++k) {
        // Relies on member tracks being numbered right after the folder: folder 10 with 3 members
        // reads 11, 12 and 13.
        const std::int64_t number = trackNumber + k;
        auto member = std::find_if(headers.begin(), headers.end(), [&](const TrackHeaderWithIndent& h) {
            return h.header.trackNumber == number;
        });
        // A muted track is left out whole, whatever its regions say.
        if (member != headers.end() && member->header.isMuted) continue;
        // Spans are appended track by track, neither merged nor sorted by bar, so they may
        // overlap.
        for (auto& span : spansOf(number)) spans.push_back(std::move(span));
    }
    return spans;
}

}  // namespace velmora
