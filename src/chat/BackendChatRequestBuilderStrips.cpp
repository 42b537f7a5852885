/*
 * Turns a mixer snapshot into text for the model, one line per channel strip. The snapshot is
 * first copied into a plain input type, and the formatter then combines it with a track list, for
 * track numbers, and a map from buses to tracks, for send destinations. Buses missing from that
 * map are gathered along the way and reported after the strips, together with tracks whose names
 * suggest an aux. The text opens with the age of the reading and ends with advice on refreshing
 * it.
 */
#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/ModelInputText.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

ProjectStripsInput ProjectStripsInput::from(const MixerSnapshot& snapshot) {
    ProjectStripsInput out;
    // The time of the reading must travel with the strips, since the heading's age is worked out
    // from it.
    out.takenAt = snapshot.takenAt;
    for (const auto& strip : snapshot.strips) {
        ProjectStripsInput::Strip s;
        s.name = strip.name;
        s.stackExpanded = strip.stackExpanded;
        s.isMuted = strip.isMuted;
        s.isSoloed = strip.isSoloed;
        s.volumeDisplay = strip.volumeDisplay;
        s.panDisplay = strip.panDisplay;
        s.output = strip.output;
        for (const auto& send : strip.sends)
            s.sends.push_back({send.bus, send.levelDisplay, send.isBypassed});
        for (const auto& plugin : strip.plugins) s.plugins.push_back({plugin.name, plugin.isBypassed});
        out.strips.push_back(std::move(s));
    }
    return out;
}

namespace {

using modeltext::oneLine;

constexpr std::array<const char*, 8> kAuxWords = {"bus",  "aux",   "return", "reverb",
                                                  "verb", "delay", "echo",   "fx"};

constexpr const char* kStripsTail =
    "This is the picture as of that read; the user may have changed things since — call get_track_details "
    "(with no names) to refresh every visible strip in one pass before relying on a value for a write. "
    "Tracks inside a collapsed stack aren't listed: expand the stack (set_folder_expanded) and then "
    "get_track_details covers its layers. Insert names are Logic's slot labels (truncated), the same ones "
    "the plugin tools take.";

std::string ageOfRead(std::chrono::system_clock::time_point takenAt,
                      std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - takenAt).count();
    // A reading time later than now gives a negative number, which also ends up here.
    if (seconds < 5) return "just now";
    if (seconds <= 89) return fmt::format("{}s ago", seconds);
    // Whole minutes, rounded down: 89 seconds still reads "89s ago", 90 reads "1m ago" and 150
    // reads "2m ago". There is no larger unit, so two hours read "120m ago".
    return fmt::format("{}m ago", seconds / 60);
}

// A guess from the name alone, used only as a hint in the text. Any value in stackExpanded, even
// false, marks a stack and rules the strip out, as does having sends of its own. The words match
// anywhere in the lowercased name, so "Plate Reverb" qualifies.
bool looksLikeAux(const ProjectStripsInput::Strip& strip) {
    if (strip.stackExpanded || !strip.sends.empty()) return false;
    std::string lower = text::lowercase(strip.name);
    return std::any_of(kAuxWords.begin(), kAuxWords.end(),
                       [&](const char* w) { return text::contains(lower, w); });
}

}  // namespace

std::string BackendChatRequestBuilder::formatMixerStrips(const ProjectStripsInput& snapshot,
                                                         const std::map<std::string, std::string>& busToTrack,
                                                         const std::vector<TrackListEntry>& allTracks,
                                                         TimePoint now) {
    // Tracks may share a name, so each lowercased name keeps all its numbers, in track list order.
    std::map<std::string, std::vector<std::int64_t>> numbersByName;
    for (const auto& t : allTracks) numbersByName[text::lowercase(t.name)].push_back(t.trackNumber);

    std::vector<std::string> lines{
        "== PROJECT STRIPS (every visible track's channel strip, read from Logic's Mixer " +
        ageOfRead(snapshot.takenAt, now) + ") =="};
    std::map<std::string, std::size_t> seenByName;
    std::set<std::string> unresolved;  // byte order is code point order for UTF-8
    for (const auto& strip : snapshot.strips) {
        std::string lower = text::lowercase(strip.name);
        // Counts earlier strips of the same name, to pair duplicates by position. If tracks 3 and
        // 7 are both "Vox", the first such strip gets #3, the second #7 and a third no number.
        // This relies on strips and tracks coming in the same order.
        std::size_t k = seenByName[lower]++;
        std::string line;
        if (auto it = numbersByName.find(lower); it != numbersByName.end() && it->second.size() > k)
            line = fmt::format("#{} ", it->second[k]);
        line += oneLine(strip.name);

        std::vector<std::string> tags;
        // Three cases: no value means the strip isn't a stack, true an expanded stack and false a
        // collapsed one.
        if (strip.stackExpanded) tags.push_back(*strip.stackExpanded ? "stack, expanded" : "stack");
        if (strip.isMuted) tags.push_back("muted");
        if (strip.isSoloed) tags.push_back("solo");
        if (!tags.empty()) line += " [" + text::join(tags, ", ") + "]";

        std::vector<std::string> parts;
        if (strip.volumeDisplay) parts.push_back("fader " + oneLine(*strip.volumeDisplay));
        if (strip.panDisplay && !strip.panDisplay->empty())
            parts.push_back("pan " + oneLine(*strip.panDisplay));
        // The usual output is left unsaid to keep lines short, so a line without "out" means
        // either "Stereo Output" or an output that wasn't read.
        if (strip.output && *strip.output != "Stereo Output")
            parts.push_back("out " + oneLine(*strip.output));
        if (!strip.sends.empty()) {
            std::vector<std::string> sends;
            for (const auto& send : strip.sends) {
                std::string s = oneLine(send.bus);
                if (send.levelDisplay) s += " at " + oneLine(*send.levelDisplay);
                if (send.isBypassed) s += " (bypassed)";
                // The lookup takes the bus name exactly as read, with case and spacing intact, so
                // the map's keys must be spelled the same way. The flattened form is only for
                // display, and the set lists a bus once however many strips send to it.
                if (auto it = busToTrack.find(send.bus); it != busToTrack.end())
                    s += " → " + oneLine(it->second);
                else
                    unresolved.insert(oneLine(send.bus));
                sends.push_back(s);
            }
            parts.push_back("sends " + text::join(sends, ", "));
        }
        // One of these branches always adds a part, so the colon after the strip's name is never
        // left with nothing behind it.
        if (strip.plugins.empty()) {
            parts.push_back("no inserts");
        } else {
            std::vector<std::string> names;
            for (const auto& p : strip.plugins)
                names.push_back(oneLine(p.name) + (p.isBypassed ? " (bypassed)" : ""));
            parts.push_back("inserts: " + text::join(names, ", "));
        }
        lines.push_back(line + ": " + text::join(parts, " · "));
    }
    if (!unresolved.empty()) {
        std::string line = "Send destinations not yet resolved: " +
                           text::join(std::vector<std::string>(unresolved.begin(), unresolved.end()), ", ") +
                           ".";
        std::vector<std::string> aux;
        // Candidates are looked for only when some bus is unresolved; otherwise the hint would
        // have no use.
        for (const auto& strip : snapshot.strips)
            if (looksLikeAux(strip)) aux.push_back(oneLine(strip.name));
        if (!aux.empty())
            line +=
                " Aux-looking tracks in the project: " + text::join(aux, ", ") +
                " — match by name when the ask is about a reverb/delay send, or call ensure_bus_track to pin "
                "a bus to its track.";
        lines.push_back(line);
    }
    lines.push_back(kStripsTail);
    return text::join(lines, "\n");
}

}  // namespace velmora
