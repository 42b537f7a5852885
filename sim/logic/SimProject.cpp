/*
 * Answers questions about the track list, where folders are linked by parent id and nesting is
 * found by walking those links upwards. Track numbers are computed from what is shown at the
 * moment, so folding a folder renumbers the tracks below it.
 */
#include "sim/logic/SimProject.hpp"

#include <algorithm>

namespace velmora::sim {

const SimTrack* SimProject::track(int id) const {
    for (const auto& t : tracks)
        if (t.id == id) return &t;
    return nullptr;
}

SimTrack* SimProject::track(int id) {
    for (auto& t : tracks)
        if (t.id == id) return &t;
    return nullptr;
}

int SimProject::depth(const SimTrack& t) const {
    int d = 0;
    const SimTrack* cur = &t;
    while (cur->folderId != 0) {
        cur = track(cur->folderId);
        // A folder id that matches no track ends the walk uncounted, as if at the top level.
        if (!cur) break;
        ++d;
    }
    return d;
}

bool SimProject::isShown(const SimTrack& t) const {
    const SimTrack* cur = &t;
    while (cur->folderId != 0) {
        cur = track(cur->folderId);
        if (!cur) break;
        // Only enclosing folders count: a closed folder is itself still shown.
        if (!cur->open) return false;
    }
    return true;
}

std::vector<const SimTrack*> SimProject::shownTracks() const {
    std::vector<const SimTrack*> out;
    for (const auto& t : tracks)
        if (t.inArrange && isShown(t)) out.push_back(&t);
    return out;
}

std::optional<int> SimProject::trackNumber(int id) const {
    int n = 0;
    for (const auto* t : shownTracks()) {
        ++n;
        if (t->id == id) return n;
    }
    return std::nullopt;
}

std::string SimProject::document() const {
    return documentPath.empty() ? "/Users/user/Music/Logic/" + name + ".logicx" : documentPath;
}

const SimTrack* SimProject::auxOfBus(int bus) const {
    for (const auto& t : tracks)
        if (t.input == "Bus " + std::to_string(bus)) return &t;
    return nullptr;
}

SimTrack& SimProject::addAuxForBus(int bus) {
    int nextId = 1, auxCount = 0;
    for (const auto& t : tracks) {
        // One above the highest id: 1, 2 and 5 give 6.
        nextId = std::max(nextId, t.id + 1);
        if (t.kind == TrackKind::Aux) ++auxCount;
    }
    SimTrack aux;
    aux.id = nextId;
    aux.name = "Aux " + std::to_string(auxCount + 1);
    aux.kind = TrackKind::Aux;
    // Must be spelled as `auxOfBus` compares it, or the new aux would not be found.
    aux.input = "Bus " + std::to_string(bus);
    aux.inArrange = false;
    // Growing the vector can move the tracks, so track pointers and references taken earlier may
    // dangle.
    tracks.push_back(aux);
    return tracks.back();
}

}  // namespace velmora::sim
