#include "sim/logic/SimProject.hpp"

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
        if (!cur->open) return false;
    }
    return true;
}

std::vector<const SimTrack*> SimProject::shownTracks() const {
    std::vector<const SimTrack*> out;
    for (const auto& t : tracks)
        if (isShown(t)) out.push_back(&t);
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

}  // namespace velmora::sim
