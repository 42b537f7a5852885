/*
 * Writes the runtime context, the text block that tells the model what Logic and the project look
 * like. makeRuntimeContext gathers sections in a fixed order and parts them with blank lines; the
 * header is always there, the others only when they have data. Helpers return the lines of the
 * longer sections, and formatMixerStrips supplies the Mixer text. Ages are measured against the
 * input's `now`, not against the clock at the time of writing.
 */
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/ModelInputText.hpp"

namespace velmora {

namespace {

using modeltext::oneLine;

constexpr const char* kBelow12 =
    "- BELOW LOGIC PRO 12: add_plugin does not work on this version, and a listen only hears tracks that "
    "already carry the Velmora plugin (it cannot be inserted automatically here). Follow the \"Logic below "
    "12\" rule.";

constexpr const char* kTrackListTail =
    "(Tracks marked `#N` share their name with another track — address that one as \"#N\" in every "
    "tool's track_name, and pick between twins from the evidence: muted vs not, folder vs layer, which one "
    "carries the chain, which one you already worked on. Tracks marked `folder` are Logic folder tracks / "
    "track stacks. A folder's audio output is the SUM of its children's audio — so get_audio_analysis on a "
    "folder returns the combined mix of everything inside it. Soloing a folder solos all its children. "
    "When the user says \"inside the Foo folder\", they mean the tracks listed below Foo as children. "
    "Tracks marked `monitored` have the Velmora plugin installed and can be read with get_audio_analysis. "
    "Only currently visible tracks are listed — collapsed folders hide their children, use "
    "set_folder_expanded to reveal them.)";

constexpr const char* kSameCapture =
    "If you already analyzed this capture, REUSE those findings (your analyze_audio evidence is in the "
    "conversation history) — do not re-analyze the same clip for the same question, and execute action "
    "requests directly. Re-run analyze_audio on it only for a genuinely NEW question about how it sounds. "
    "A change of yours is not checked from this capture: the user listens to it, and when they ask you to "
    "check, that is a fresh listen_to_playback at the same bars.";

constexpr const char* kFreshCapture =
    "analyze_audio can analyze or compare these tracks RIGHT NOW — no listen_to_playback needed. When the "
    "user asks about \"this part\", \"what I just played\", or how the mix sounds, analyze these captures "
    "directly instead of replaying. Use listen_to_playback only for a different section, a track not "
    "listed, or when the user asks you to check a change. If the capture's age suggests the mix has "
    "changed since (the user made edits), say so and listen fresh.";

constexpr const char* kPreMute =
    "IMPORTANT — captures are tapped PRE-MUTE: Velmora sits in each track's insert chain, and Logic mutes "
    "AFTER inserts, so a muted track still produces a capture of audio the user CANNOT hear. Before "
    "attributing anything audible to a captured track, cross-check the track list's [muted] markers; never "
    "diagnose a mix problem from a muted track's capture. The Stereo Out capture is the post-mute truth of "
    "what the user actually hears — verify a suspected sound exists THERE before naming a source.";

// Drops the fraction of a second. The result is negative when `then` lies after `now`;
// playbackSection shows that as 0s.
long long wholeSecondsSince(std::chrono::system_clock::time_point then,
                            std::chrono::system_clock::time_point now) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

std::vector<std::string> headerSection(const BackendChatRequestBuilder::RuntimeContextInput& in) {
    const auto& logic = in.health.logic;
    std::vector<std::string> lines{"Logic Pro context:",
                                   std::string("- Running: ") + (logic.logicIsRunning ? "true" : "false")};
    if (in.projectName && !in.projectName->empty())
        lines.push_back("- Project: \"" + oneLine(*in.projectName) + "\"");
    if (logic.logicVersion && !logic.logicVersion->empty()) {
        lines.push_back("- Logic Pro version: " + oneLine(*logic.logicVersion));
        // A major version of 11 or lower adds the note and 12 does not. If no major version can be
        // read, the note is left out.
        if (auto major = text::versionMajor(*logic.logicVersion); major && *major <= 11)
            lines.push_back(kBelow12);
    }
    return lines;
}

std::vector<std::string> trackListSection(const BackendChatRequestBuilder::RuntimeContextInput& in) {
    const auto& tracks = in.allTracks;
    std::map<std::int64_t, std::vector<std::string>> children;
    // Relies on the list being in display order, with a folder's contents right after it at deeper
    // levels. The scan stops at the first track that is no deeper than the folder, and only tracks
    // exactly one level down count as children. For a folder #1 at level 0 followed by #2 to #5 at
    // levels 1, 2, 1 and 0, the children are #2 and #4.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].isFolder) continue;
        for (std::size_t j = i + 1; j < tracks.size() && tracks[j].indentLevel > tracks[i].indentLevel; ++j)
            if (tracks[j].indentLevel == tracks[i].indentLevel + 1)
                children[tracks[i].trackNumber].push_back(
                    fmt::format("#{} {}", tracks[j].trackNumber, oneLine(tracks[j].name)));
    }
    // Matched by exact name, case included, unlike the descriptions below, whose keys are
    // lowercased on both sides.
    std::set<std::string> monitored(in.monitoredTrackNames.begin(), in.monitoredTrackNames.end());
    // Ordered map iteration: of two names that differ only in case, the later in byte order wins.
    std::map<std::string, std::string> descriptions;
    for (const auto& [name, description] : in.trackDescriptions) {
        std::string trimmed = text::trim(description);
        // A blank description is skipped, so it cannot replace a real one stored under another
        // spelling of the same name.
        if (!trimmed.empty()) descriptions[text::lowercase(name)] = trimmed;
    }

    std::vector<std::string> lines{"All tracks in project (exact names — pass these to tools verbatim):"};
    // The legend stands above the tracks, so the whole list is scanned for markers before the
    // first track is written.
    bool anyRegion = false, anySelected = false;
    for (const auto& t : tracks) {
        anyRegion = anyRegion || !t.selectedRegions.empty();
        anySelected = anySelected || t.isSelected;
    }
    // At most one legend is written, and regions take precedence. Tracks can still carry the plain
    // "selected" tag beneath the region legend.
    if (anyRegion)
        lines.push_back(
            "([regions selected: bars …] = regions the user has highlighted in Logic right now. "
            "\"The highlighted / selected tracks\" (or regions, or parts) means the tracks "
            "carrying them, at those bars.)");
    else if (anySelected)
        lines.push_back(
            "([selected] = highlighted in Logic's track list right now. \"The highlighted / "
            "selected tracks\" means these. Velmora's own reads also select a track, so give "
            "the marker no meaning otherwise.)");
    for (const auto& t : tracks) {
        // Two spaces per level. A negative level is raised to 0 first, since casting it to size_t
        // would ask for an enormous string.
        std::string indent(static_cast<std::size_t>(std::max<std::int64_t>(0, t.indentLevel)) * 2, ' ');
        std::vector<std::string> tags;
        if (t.isFolder) tags.push_back("folder");
        if (t.isMuted) tags.push_back("muted");
        if (t.isSelected) tags.push_back("selected");
        if (!t.selectedRegions.empty()) {
            std::vector<std::string> labels;
            for (const auto& r : t.selectedRegions) labels.push_back(oneLine(r));
            tags.push_back("regions selected: " + text::join(labels, ", "));
        }
        if (monitored.count(t.name)) tags.push_back("monitored");
        // The number comes before the name because names can repeat and the tail text tells the
        // model to address twins by number. A muted, monitored track at level 1 reads "  - #3 Kick
        // [muted, monitored]".
        std::string line = fmt::format("{}- #{} {}", indent, t.trackNumber, oneLine(t.name));
        if (!tags.empty()) line += " [" + text::join(tags, ", ") + "]";
        if (auto it = descriptions.find(text::lowercase(t.name)); it != descriptions.end())
            line += " — \"" + oneLine(it->second) + "\"";
        lines.push_back(line);
        // A folder with no listed children, such as a collapsed one, gets no children line.
        if (t.isFolder)
            if (auto it = children.find(t.trackNumber); it != children.end() && !it->second.empty())
                lines.push_back(indent + "    children: " + text::join(it->second, ", "));
    }
    lines.push_back(kTrackListTail);
    return lines;
}

std::vector<std::string> playbackSection(const PlaybackCaptureInput& capture, bool alreadyOffered,
                                         std::chrono::system_clock::time_point now) {
    long long seconds = wholeSecondsSince(capture.endedAt, now);
    // Up to 89 seconds the age is given in seconds, from then on in whole minutes rounded down: 89
    // gives "89s ago", 90 gives "1m ago" and 150 gives "2m ago".
    std::string age =
        seconds > 89 ? fmt::format("{}m ago", seconds / 60) : fmt::format("{}s ago", std::max(0LL, seconds));
    auto label = capture.barRangeLabel();
    std::string bars = label ? " at " + *label : std::string();
    // Rounded to the nearest second, so 7.5 is shown as 8.
    auto duration = static_cast<long long>(std::round(capture.durationSeconds));
    std::vector<std::string> names;
    for (const auto& n : capture.trackNames) names.push_back(oneLine(n));
    std::string joined = text::join(names, ", ");
    std::vector<std::string> lines;
    // The flag decides what the model is told to do with the same audio: reuse its earlier
    // findings, or analyze the capture now instead of replaying. The age appears only in the
    // second form, whose advice asks the model to judge whether the mix has changed since.
    if (alreadyOffered) {
        lines.push_back("== USER'S LAST PLAYBACK (same capture as earlier this conversation) ==");
        lines.push_back(
            fmt::format("Still in hand: ~{}s{} for {}. No new audio has arrived since you last saw "
                        "this block.",
                        duration, bars, joined));
        lines.push_back(kSameCapture);
    } else {
        lines.push_back("== USER'S LAST PLAYBACK (already captured) ==");
        lines.push_back(
            fmt::format("The user played ~{}s of the project{}, ending {}. Audio snapshots from "
                        "that exact pass are ready for: {}.",
                        duration, bars, age, joined));
        lines.push_back(kFreshCapture);
    }
    // Follows both forms, because how captures are tapped matters for reused findings as much as
    // for new ones.
    lines.push_back(kPreMute);
    for (const auto& note : capture.notes) lines.push_back("IDENTITY CAVEAT: " + oneLine(note));
    return lines;
}

}  // namespace

std::optional<std::string> PlaybackCaptureInput::barRangeLabel() const {
    if (!startBar) return std::nullopt;
    // A missing end bar, or one equal to the start, gives the single-bar form: 5 and 5 read "bar
    // 5", 5 and 8 read "bars 5–8". An end bar without a start gives no label, and playbackSection
    // then leaves out the " at ..." part.
    if (!endBar || *endBar == *startBar) return fmt::format("bar {}", *startBar);
    return fmt::format("bars {}–{}", *startBar, *endBar);
}

// The order of the blocks below is the order in which the model reads them.
std::string BackendChatRequestBuilder::makeRuntimeContext(const RuntimeContextInput& in) {
    std::vector<std::string> sections;
    sections.push_back(text::join(headerSection(in), "\n"));
    if (!in.allTracks.empty()) {
        sections.push_back(text::join(trackListSection(in), "\n"));
    } else if (!in.monitoredTrackNames.empty()) {
        // A fallback for when there is no track list. With a list, the same information appears as
        // the "monitored" tag on each track.
        std::vector<std::string> names;
        for (const auto& n : in.monitoredTrackNames) names.push_back(oneLine(n));
        sections.push_back("Tracks with Velmora plugin (can be read with get_audio_analysis): " +
                           text::join(names, ", "));
    }
    // The track list and `now` are passed along with the strips, so the Mixer text is written from
    // the same input as the other sections.
    if (in.mixerSnapshot && !in.mixerSnapshot->strips.empty())
        sections.push_back(formatMixerStrips(*in.mixerSnapshot, in.busToTrack, in.allTracks, in.now));
    if (!in.songSections.empty()) {
        std::vector<std::string> lines{"Song sections:"};
        for (const auto& s : in.songSections)
            lines.push_back(fmt::format("- {}: bars {}-{}", oneLine(s.name), s.startBar, s.endBar));
        sections.push_back(text::join(lines, "\n"));
    }
    // Both forms of the playback text name the captured tracks, so a capture without names is left
    // out, whatever its trackCount says.
    if (in.passiveCapture && !in.passiveCapture->trackNames.empty())
        sections.push_back(
            text::join(playbackSection(*in.passiveCapture, in.passiveCaptureAlreadyOffered, in.now), "\n"));
    if (!in.memories.empty()) {
        std::vector<std::string> lines{"Memories (reference by ID; use `forget` to remove):"};
        for (const auto& m : in.memories) {
            // A scope such as "song:abc" is shortened to "song", which keeps the part after the
            // prefix out of the text. Any other scope is shown as stored.
            std::string scope = m.scope == "master"                  ? std::string("master")
                                : text::startsWith(m.scope, "song:") ? std::string("song")
                                                                     : m.scope;
            // The ID is printed because the model needs it to name a memory when it calls
            // `forget`.
            lines.push_back(fmt::format("- [{}] ({}) {}", oneLine(m.id), oneLine(scope), oneLine(m.note)));
        }
        sections.push_back(text::join(lines, "\n"));
    }
    return text::join(sections, "\n\n");
}

}  // namespace velmora
