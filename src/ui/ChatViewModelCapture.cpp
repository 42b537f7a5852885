// The passive capture chip: the live state, the finished segment and its rows in Logic's order.
#include <algorithm>

#include "base/Text.hpp"
#include "logic/MasterTrackName.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

// Setting an equal value returns early, so repeated pushes of the same state emit nothing. Passing
// nullopt clears the live state.
void ChatViewModel::setPassiveCaptureLive(std::optional<PassiveCaptureLiveState> live) {
    if (live == passiveCaptureLive_) return;
    passiveCaptureLive_ = std::move(live);
    emit passiveCaptureLiveChanged();
}

void ChatViewModel::setPassiveCaptureExpanded(bool expanded) {
    if (expanded == passiveCaptureExpanded_) return;
    passiveCaptureExpanded_ = expanded;
    // The flag is stored before the signal goes out, so a handler that reads it back sees the new
    // value.
    runContained(kLogTag, "telling of the capture chip's expansion failed",
                 [this] { emit passiveCaptureExpandedChanged(); });
}

void ChatViewModel::setPassiveCaptureRows(std::vector<PassiveCaptureRow> rows) {
    if (rows == passiveCaptureRows_) return;
    passiveCaptureRows_ = std::move(rows);
    emit passiveCaptureRowsChanged();
}

// Rows are rebuilt even when the segment is unchanged, because the track layout may have moved
// since. The segment signal comes first, so its handlers still see the previous live state and
// rows.
void ChatViewModel::applyPassiveCapture(const PassiveCaptureSegment& segment) {
    if (segment != passiveCapture_) {
        passiveCapture_ = segment;
        emit passiveCaptureChanged();
    }
    setPassiveCaptureLive(std::nullopt);
    setPassiveCaptureRows(buildPassiveCaptureRows(segment));
}

std::vector<ChatViewModel::PassiveCaptureRow> ChatViewModel::buildPassiveCaptureRows(
    const PassiveCaptureSegment& segment) {
    // Headers found now overwrite cached entries but nothing is cleared, so without a main window
    // the layout from earlier calls still places the tracks. Keys are lowercased names; if two
    // headers share one, the later wins.
    if (auto window = s_.logicInspector.findMainWindow()) {
        for (const auto& h : s_.logicInspector.findTrackHeadersWithIndent(*window))
            trackLayoutCache_[text::lowercase(h.header.name)] =
                TrackLayoutInfo{h.header.trackNumber, h.indentLevel};
    }
    // Three groups are joined at the end: master, placed by track number, then unplaced. For
    // example, Bass (3), a master track, Pad (no header) and Drums (1) come out as master, Drums,
    // Bass, Pad.
    std::vector<PassiveCaptureRow> master;
    std::vector<std::pair<std::int64_t, PassiveCaptureRow>> placed;
    std::vector<PassiveCaptureRow> unplaced;
    for (const auto& track : segment.tracks) {
        if (isMasterTrackName(track.name)) {
            master.push_back({track, 0});
            continue;
        }
        auto it = trackLayoutCache_.find(text::lowercase(track.name));
        if (it != trackLayoutCache_.end()) {
            placed.push_back({it->second.trackNumber, {track, it->second.indent}});
        } else {
            unplaced.push_back({track, 0});
        }
    }
    // A stable sort keeps segment order for tracks with equal numbers, as happens when two share a
    // name and so hit the same cache entry.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto rows = std::move(master);
    for (auto& [number, row] : placed) rows.push_back(std::move(row));
    for (auto& row : unplaced) rows.push_back(std::move(row));
    return rows;
}

void ChatViewModel::dismissPassiveCapture() {
    runContained(kLogTag, "dismissing the capture failed", [this] {
        if (passiveCapture_) {
            passiveCapture_.reset();
            emit passiveCaptureChanged();
        }
        setPassiveCaptureRows({});
        setPassiveCaptureExpanded(false);
        // The optional hook runs last, once the local state is empty, and is called even if no
        // segment was held.
        if (s_.dismissPassiveCapture) s_.dismissPassiveCapture();
    });
}

namespace {

QVariantMap trackMap(const PassiveCaptureSegment::Track& track) {
    QVariantList envelope;
    for (float v : track.envelope) envelope << static_cast<double>(v);
    return {{"instanceID", QString::fromStdString(track.instanceID)},
            {"name", QString::fromStdString(track.name)},
            {"envelope", envelope}};
}

}  // namespace

QVariantList ChatViewModel::passiveCaptureRowList() const {
    QVariantList rows;
    for (const auto& row : passiveCaptureRows_)
        rows << QVariantMap{{"track", trackMap(row.track)}, {"indent", row.indent}};
    return rows;
}

// An invalid QVariant means there is no capture. The barRangeLabel key is left out when the
// segment gives no label.
QVariant ChatViewModel::passiveCaptureValue() const {
    if (!passiveCapture_) return {};
    QVariantList tracks;
    for (const auto& track : passiveCapture_->tracks) tracks << trackMap(track);
    QVariantMap map{{"tracks", tracks}, {"durationSeconds", passiveCapture_->durationSeconds}};
    if (auto label = passiveCapture_->barRangeLabel()) map["barRangeLabel"] = QString::fromStdString(*label);
    return map;
}

QVariant ChatViewModel::passiveCaptureLiveValue() const {
    // The lambda hands its result over through a member, assigned only once the map is complete,
    // so a failure while building leaves the previous answer in place.
    runContained(kLogTag, "reading the live capture failed", [this] {
        if (!passiveCaptureLive_) {
            passiveCaptureLiveAnswered_ = QVariant();
            return;
        }
        QVariantMap map;
        // An unknown bar has no key. With neither bar known the answer is an empty map, still
        // distinct from the invalid QVariant for no live capture.
        if (passiveCaptureLive_->startBar) map["startBar"] = *passiveCaptureLive_->startBar;
        if (passiveCaptureLive_->currentBar) map["currentBar"] = *passiveCaptureLive_->currentBar;
        passiveCaptureLiveAnswered_ = std::move(map);
    });
    return passiveCaptureLiveAnswered_;
}

}  // namespace velmora
