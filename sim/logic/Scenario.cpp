/*
 * Builds simulated projects through a chainable builder and converts them from and to JSON.
 * fromJson() turns the JSON into builder calls, so parsed and hand-written scenarios get the same
 * ids and defaults. The builder stores tracks in one flat list, where each names its folder by id,
 * and remembers the last track added; modifiers such as muted() or region() act on that one, so
 * they must follow the track they describe. toJson() rebuilds the nesting from the folder ids.
 */
#include "sim/logic/Scenario.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora::sim {

namespace {

const char* kindName(TrackKind k) {
    switch (k) {
        case TrackKind::Instrument:
            return "instrument";
        case TrackKind::Aux:
            return "aux";
        case TrackKind::Output:
            return "output";
        case TrackKind::Folder:
            return "folder";
        case TrackKind::Audio:
            break;
    }
    return "audio";
}

TrackKind kindFrom(const std::string& s) {
    if (s == "instrument") return TrackKind::Instrument;
    if (s == "aux") return TrackKind::Aux;
    if (s == "output") return TrackKind::Output;
    if (s == "folder") return TrackKind::Folder;
    if (s == "audio") return TrackKind::Audio;
    // A misspelled kind stops the parse instead of silently becoming an audio track.
    throw std::invalid_argument("unknown track kind: " + s);
}

// Recurses through the builder: `inner` is the same object as `b`, with the current folder
// switched while the callback runs.
void readTracks(ScenarioBuilder& b, const nlohmann::json& list) {
    for (const auto& t : list) {
        if (t.contains("folder")) {
            b.folder(
                t.at("folder").get<std::string>(),
                [&](ScenarioBuilder& inner) {
                    readTracks(inner, t.value("tracks", nlohmann::json::array()));
                },
                t.value("open", true));
        } else {
            b.track(t.at("name").get<std::string>(), kindFrom(t.value("kind", std::string("audio"))));
        }
        // The modifiers below work for folders as well, because folder() makes the folder the last
        // track again after its children were added.
        if (t.contains("output")) b.output(t.at("output").get<std::string>());
        if (t.contains("channelMode")) b.channelMode(t.at("channelMode").get<std::string>());
        if (t.value("muted", false)) b.muted();
        if (t.value("soloed", false)) b.soloed();
        if (t.value("selected", false)) b.selected();
        // A region must have "start" and "end", since at() throws without them; its name and muted
        // flag are optional.
        for (const auto& r : t.value("regions", nlohmann::json::array()))
            b.region(r.value("name", std::string()), r.at("start").get<double>(), r.at("end").get<double>(),
                     r.value("muted", false));
    }
}

// Picks the direct children of `folderId` out of the flat list, in list order, and calls itself
// for each folder among them. The top level is folder id 0.
nlohmann::json writeTracks(const SimProject& p, const SimTimeline& timeline, int folderId) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : p.tracks) {
        if (t.folderId != folderId) continue;
        nlohmann::json j;
        if (t.kind == TrackKind::Folder) {
            j["folder"] = t.name;
            j["open"] = t.open;
            j["tracks"] = writeTracks(p, timeline, t.id);
        } else {
            j["name"] = t.name;
            j["kind"] = kindName(t.kind);
        }
        // Only a routing that differs from the default is written. "Output 1-2" on an output track
        // is left out too, as track() sets it again when the JSON is read.
        if (t.output != SimTrack{}.output && !(t.kind == TrackKind::Output && t.output == "Output 1-2"))
            j["output"] = t.output;
        if (t.channelMode != SimTrack{}.channelMode) j["channelMode"] = t.channelMode;
        if (t.muted) j["muted"] = true;
        if (t.soloed) j["soloed"] = true;
        if (p.selectedTrackId == t.id) j["selected"] = true;
        if (auto it = timeline.regions.find(t.id); it != timeline.regions.end())
            for (const auto& r : it->second) {
                nlohmann::json region{{"name", r.name}, {"start", r.startBar}, {"end", r.endBar}};
                if (r.muted) region["muted"] = true;
                // The first push_back turns the missing key into an array, so a track without
                // regions gets no "regions" key at all.
                j["regions"].push_back(std::move(region));
            }
        list.push_back(std::move(j));
    }
    return list;
}

// The timing knobs by their JSON names.
std::vector<std::pair<const char*, Clock::Duration*>> timingFields(SimTiming& t) {
    // The pointers lead into `t`, so the list must not outlive it. Reading and writing both go
    // through this table: a knob added here is handled in both directions.
    return {{"activation", &t.activation},     {"selectionKey", &t.selectionKey},
            {"inspectorKey", &t.inspectorKey}, {"folderKey", &t.folderKey},
            {"windowMove", &t.windowMove},     {"pluginWindow", &t.pluginWindow}};
}

// A non-negative, finite number of milliseconds.
Clock::Duration milliseconds(const nlohmann::json& value) {
    const double ms = value.get<double>();
    // The upper limit is 3.6e6 ms, one hour. Checking before the cast matters, because converting
    // a floating-point value too large for the integer ticks is undefined.
    if (!std::isfinite(ms) || ms < 0 || ms > 3.6e6) throw std::invalid_argument("timing out of range");
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

Scenario Scenario::standard() {
    return ScenarioBuilder().project("Song").track("Kick").track("Bass").track("Vox").build();
}

// {"project": "Song", "tracks": [{"name": "Kick", "regions": [{"name": "Verse", "start": 5, "end": 9}]},
//  {"folder": "Drums", "open": true, "tracks": [...]}],
//  "logic": {"running": true, "version": "11.1.2", "language": "en"},
//  "timing": {"activation": 150, "selectionKey": 40, …}}   (milliseconds; absent ones keep their defaults)
Scenario Scenario::fromJson(const nlohmann::json& j) {
    ScenarioBuilder b;
    b.project(j.value("project", std::string("Untitled")));
    readTracks(b, j.value("tracks", nlohmann::json::array()));
    if (j.contains("logic")) {
        const auto& l = j.at("logic");
        if (l.contains("version")) b.logicVersion(l.at("version").get<std::string>());
        if (l.contains("language")) b.language(l.at("language").get<std::string>());
        if (!l.value("running", true)) b.notRunning();
    }
    if (j.contains("timing")) {
        SimTiming timing;
        // Walks the known knobs rather than the JSON keys, so an unknown name under "timing" is
        // ignored.
        for (auto& [name, field] : timingFields(timing))
            if (j.at("timing").contains(name)) *field = milliseconds(j.at("timing").at(name));
        b.timing(timing);
    }
    return b.build();
}

nlohmann::json Scenario::toJson() const {
    nlohmann::json timing = nlohmann::json::object();
    // timingFields() hands out mutable pointers, which a const method cannot take from its own
    // members.
    SimTiming copy = logic.timing;
    for (const auto& [name, field] : timingFields(copy))
        timing[name] = std::chrono::duration<double, std::milli>(*field).count();
    // Windows, the installed flag and the playhead are not written, so a round trip through JSON
    // loses them.
    return {{"project", project.name},
            {"tracks", writeTracks(project, timeline, 0)},
            {"logic", {{"running", logic.running}, {"version", logic.version}, {"language", logic.language}}},
            {"timing", std::move(timing)}};
}

ScenarioBuilder& ScenarioBuilder::project(std::string name) {
    scenario_.project.name = std::move(name);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::track(std::string name, TrackKind kind) {
    SimTrack t;
    t.id = nextId_++;
    t.name = std::move(name);
    t.kind = kind;
    t.folderId = currentFolder_;
    if (kind == TrackKind::Output) t.output = "Output 1-2";
    lastId_ = t.id;
    scenario_.project.tracks.push_back(std::move(t));
    return *this;
}

// Numbers from 1: tracks(3, "Vox") adds "Vox 1", "Vox 2" and "Vox 3". A modifier called afterwards
// changes only "Vox 3".
ScenarioBuilder& ScenarioBuilder::tracks(int count, const std::string& prefix) {
    for (int i = 1; i <= count; ++i) track(prefix + " " + std::to_string(i));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::folder(std::string name,
                                         const std::function<void(ScenarioBuilder&)>& inside, bool open) {
    track(std::move(name), TrackKind::Folder);
    SimTrack& f = scenario_.project.tracks.back();
    f.open = open;
    // The id is copied because `f` points into the track vector, which may reallocate as soon as
    // inside() adds a track; `f` must not be used after that.
    int folderId = f.id;
    // Saved so that nested folders unwind: after an inner folder closes, new tracks land in the
    // enclosing one again.
    int outer = currentFolder_;
    currentFolder_ = folderId;
    inside(*this);
    currentFolder_ = outer;
    // Later modifiers (muted(), selected()) apply to the folder itself.
    lastId_ = folderId;
    return *this;
}

SimTrack& ScenarioBuilder::last() {
    // Looked up by id each time, as a stored pointer would dangle once the track vector grows.
    auto* t = scenario_.project.track(lastId_);
    if (!t) throw std::logic_error("no track added yet");
    return *t;
}

ScenarioBuilder& ScenarioBuilder::muted() {
    last().muted = true;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::soloed() {
    last().soloed = true;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::selected() {
    // The project holds a single selected id, so the last call wins.
    scenario_.project.selectedTrackId = last().id;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::region(std::string name, double startBar, double endBar, bool muted) {
    scenario_.timeline.regions[last().id].push_back(SimRegion{std::move(name), startBar, endBar, muted});
    return *this;
}

ScenarioBuilder& ScenarioBuilder::playhead(int bar) {
    // The position is stored in beats, converted with the timeline as it stands at this call.
    scenario_.timeline.anchorBeats = scenario_.timeline.beatsOfBar(bar);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::playing(int fromBar) {
    playhead(fromBar);
    scenario_.timeline.playing = true;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::output(std::string routing) {
    last().output = std::move(routing);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::channelMode(std::string mode) {
    last().channelMode = std::move(mode);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::timing(SimTiming timing) {
    scenario_.logic.timing = timing;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::logicVersion(std::string version) {
    scenario_.logic.version = std::move(version);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::language(std::string code) {
    scenario_.logic.language = std::move(code);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::notRunning() {
    scenario_.logic.running = false;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::notInstalled() {
    // An application that is not installed cannot run, so both flags are cleared together.
    scenario_.logic.running = false;
    scenario_.logic.installed = false;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::window(SimWindow window) {
    // Id 0 means "assign one": 1000 plus the number of windows already added, so a third window
    // without an id gets 1002. Any other id is kept as given.
    if (window.id == 0) window.id = 1000 + static_cast<int>(scenario_.logic.windows.size());
    scenario_.logic.windows.push_back(std::move(window));
    return *this;
}

}  // namespace velmora::sim
