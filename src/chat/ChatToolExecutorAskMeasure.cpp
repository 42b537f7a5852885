/*
 * Compares one track's captured audio with the mix and with the other tracks caught in the same
 * listening pass. askReading picks the track's capture and a mix capture close to it in time, then
 * fills a reading of width, phase, band levels and crest. Its result carries both captures, which
 * askNeighbours takes to sort the remaining tracks into those that may carry the sound, those not
 * placed in the routing and those not heard. The helpers above them tie captures to Mixer strips
 * by name, and answer null when a name is ambiguous instead of picking one.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "logic/MasterTrackName.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

using Snapshot = AudioSnapshotStore::Snapshot;

namespace {

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kMeasureNumberPrefix(R"(^#\d+\s+)");
}  // namespace

// Strips one leading number mark: "#12 Bass" becomes "Bass". The pattern needs white space after
// the digits, so a bare "#12" stays as it is.
std::string withoutNumberPrefix(const std::string& trackName) {
    std::string clean = trackName;
    RE2::Replace(&clean, kMeasureNumberPrefix, "");
    return clean;
}

// The absolute value makes the order of the two captures irrelevant, so a mix caught just before
// or just after the track counts alike.
double secondsApart(const Snapshot& a, const Snapshot& b) {
    return std::abs(std::chrono::duration<double>(a.capturedAt - b.capturedAt).count());
}

// Brings a strip's name to the form stripFor compares with a capture's lowercase name, which it
// trims the same way.
std::string stripKey(const std::string& name) {
    return text::trimSpaces(text::lowercase(name));
}

// A capture's strip: the one exact name, else the one loose match.
const MixerStripSnapshot* stripFor(const MixerSnapshot& mixer, const Snapshot& capture) {
    const std::string key = text::trimSpaces(capture.trackNameLower);
    std::vector<const MixerStripSnapshot*> exact;
    for (const auto& strip : mixer.strips)
        if (stripKey(strip.name) == key) exact.push_back(&strip);
    if (exact.size() == 1) return exact.front();
    // Two strips of the same exact name cannot be told apart, so the search ends here: the loose
    // pass below would have no better ground for choosing.
    if (exact.size() > 1) return nullptr;
    const std::string keySkeleton = AudioSnapshotStore::nameSkeleton(key);
    std::vector<const MixerStripSnapshot*> loose;
    for (const auto& strip : mixer.strips) {
        const std::string other = stripKey(strip.name);
        const std::string otherSkeleton = AudioSnapshotStore::nameSkeleton(other);
        // Short names are too common as beginnings, so the prefix test needs at least five
        // characters: "vocal" may match a strip "vocal lead", while "bass" does not match "bass
        // di" by this test. Skeletons may be equal from four characters on, but need five to match
        // as a prefix.
        const bool prefix = text::characterCount(key) > 4 && text::startsWith(other, key);
        const bool bySkeleton =
            text::characterCount(keySkeleton) >= 4 &&
            (keySkeleton == otherSkeleton ||
             (text::characterCount(keySkeleton) > 4 && text::startsWith(otherSkeleton, keySkeleton)));
        if (prefix || bySkeleton) loose.push_back(&strip);
    }
    return loose.size() == 1 ? loose.front() : nullptr;
}

// Follows a bus to the strip that takes it as input. When two or more strips listen to the same
// bus the path splits, and the answer is null, just as when none does.
const MixerStripSnapshot* auxFedBy(const MixerSnapshot& mixer, const std::string& bus) {
    const MixerStripSnapshot* found = nullptr;
    int count = 0;
    for (const auto& strip : mixer.strips)
        if (strip.inputBus && text::equalsIgnoringCase(*strip.inputBus, bus)) {
            found = &strip;
            ++count;
        }
    return count == 1 ? found : nullptr;
}

// Names without repeats (any case), at most 12.
std::vector<std::string> listed(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
        // The first spelling met is the one kept, so "Bass" followed by "BASS" leaves "Bass", and
        // the order of the input is preserved.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const std::string& k) { return text::equalsIgnoringCase(k, name); }))
            continue;
        kept.push_back(name);
        if (kept.size() == 12) break;
    }
    return kept;
}

// Compares only the beginning, so "Stereo Output" passes too. A strip whose output is not known
// counts as not feeding it.
bool feedsStereoOut(const MixerStripSnapshot& strip) {
    return strip.output && text::startsWith(text::lowercase(*strip.output), "stereo out");
}

}  // namespace

// Builds the reading from three sources: the stored captures, the thread's listening analysis, and
// the fader and level lookups. Without a track capture there is no reading at all; a missing mix,
// fader or analysis row just leaves the fields that depend on it unset.
std::optional<ChatToolExecutor::AskReading> ChatToolExecutor::askReading(
    const std::string& trackName, const std::string& threadID, const std::optional<std::string>& instanceID,
    std::optional<std::int64_t> trackNumber) {
    auto* store = readTools.audioSnapshots;
    const std::string clean = withoutNumberPrefix(trackName);
    if (!store || isMasterTrackName(clean)) return std::nullopt;
    std::optional<Snapshot> track;
    if (instanceID) {
        // An instance ID names one capture source directly, so tracks sharing a name are not mixed
        // up. The name lookup is the fallback when no ID is given.
        track = store->latestSnapshotForInstance(*instanceID);
    } else if (auto list = store->snapshots(clean); !list.empty()) {
        track = list.front();
    }
    if (!track) return std::nullopt;
    const std::string mixName = mixReferenceName();
    std::optional<Snapshot> mix;
    // The mix is usable only if it was caught less than 2 seconds from the track: 1.9 passes, 2.0
    // does not. Otherwise the two would describe different moments of the song.
    if (auto list = store->snapshots(mixName); !list.empty() && secondsApart(list.front(), *track) < 2)
        mix = list.front();

    AskMeasure::Reading reading;
    if (auto passes = state_.listenAnalysisByThread.find(threadID);
        passes != state_.listenAnalysisByThread.end() && !passes->second.empty()) {
        const auto& rows = passes->second.front();
        for (const auto& row : rows)
            if (text::equalsIgnoringCase(text::trimSpaces(row.trackName), text::trimSpaces(clean))) {
                reading.width = row.stereoWidth;
                reading.phase = row.phaseCorrelation;
                break;
            }
        // A separate loop, because the mix row may stand before or after the track's row and each
        // search stops at its first match.
        for (const auto& row : rows)
            if (row.isMaster ||
                text::equalsIgnoringCase(text::trimSpaces(row.trackName), text::trimSpaces(mixName))) {
                reading.mixWidth = row.stereoWidth;
                reading.mixPhase = row.phaseCorrelation;
                break;
            }
    }
    if (auto level = levelInMix(trackName, instanceID, trackNumber)) reading.levelUnderMixDb = level->underDb;
    auto fader = faderToOutputDb(clean, trackNumber);

    const auto own = AskMeasure::bandDb(track->pcm, track->sampleRate, track->levelOffsetDb);
    std::optional<double> loudest;
    for (const auto& value : own)
        if (value && (!loudest || *value > *loudest)) loudest = *value;
    // Expresses each band relative to the track's loudest one: bands at -20 and -26 dB become 0
    // and -6. If any band has a value then loudest was set above, so the dereference holds; silent
    // bands stay unset.
    for (std::size_t r = 0; r < own.size(); ++r)
        if (own[r]) reading.ownDb[r] = *own[r] - *loudest;
    reading.crestDb = AskMeasure::crestDb(track->pcm);
    // Bands are compared only at equal sample rates, and the rate must be above zero because it is
    // the divisor below.
    if (mix && fader && mix->sampleRate == track->sampleRate && track->sampleRate > 0) {
        // The shorter capture sets the length for both, so neither is measured over more time than
        // the other. The sample count is halved before the division: 960,000 values at 48,000 Hz
        // give 10 seconds.
        const double seconds =
            static_cast<double>(std::min(mix->pcm.size(), track->pcm.size())) * 0.5 / track->sampleRate;
        const auto trackBands = AskMeasure::bandDb(AskMeasure::tail(track->pcm, track->sampleRate, seconds),
                                                   track->sampleRate, track->levelOffsetDb);
        const auto mixBands = AskMeasure::bandDb(AskMeasure::tail(mix->pcm, mix->sampleRate, seconds),
                                                 mix->sampleRate, mix->levelOffsetDb);
        // The fader's dB is added to the track's band before comparing. With the mix at -20, the
        // track at -30 and the fader at +2, the result is -20 - (2 - 30) = 8, so a larger figure
        // means the track lies further below the mix.
        for (std::size_t r = 0; r < trackBands.size(); ++r)
            if (trackBands[r] && mixBands[r])
                reading.underMixDb[r] = *mixBands[r] - (fader->db + *trackBands[r]);
    }
    reading.nyquistHz = track->sampleRate * 0.5;
    return AskReading{reading, *track, mix};
}

// Sorts the pass's other captures by their route to the stereo output, then looks for strips that
// no capture covers. Without a mix, a store or a cached Mixer snapshot the answer is empty, not an
// error.
AskMeasure::Neighbours ChatToolExecutor::askNeighbours(const Snapshot& studied,
                                                       const std::optional<Snapshot>& mix) {
    AskMeasure::Neighbours none;
    auto* store = readTools.audioSnapshots;
    if (!mix || !store) return none;
    auto& logic = s_.logicInspector;
    auto mixer = logic.cachedMixerSnapshot(120);
    if (!mixer) return none;
    const std::string outputName = logic.outputTrackName();

    std::vector<Snapshot> others;
    for (auto& capture : store->listenPass(studied.capturedAt)) {
        if (capture.instanceID == studied.instanceID || capture.instanceID == mix->instanceID) continue;
        if (isMasterTrackName(capture.trackName) ||
            LogicInspector::sameTrackName(capture.trackName, outputName))
            continue;
        others.push_back(std::move(capture));
    }
    // Gathered in full before the sorting loop, because a track may feed an aux whose own capture
    // comes later in the list.
    std::set<std::string> otherStripNames;
    for (const auto& other : others)
        if (const auto* strip = stripFor(*mixer, other)) otherStripNames.insert(text::lowercase(strip->name));

    std::vector<AskMeasure::OtherTrack> candidates;
    std::vector<std::string> notPlaced;
    for (const auto& other : others) {
        const auto* strip = stripFor(*mixer, other);
        if (!strip) {
            notPlaced.push_back(other.trackName);
            continue;
        }
        // A muted track adds nothing to the mix, so it goes into no list; the strip loop further
        // down passes over muted strips as well.
        if (strip->isMuted) continue;
        auto fader = faderDb(strip->volumeDisplay);
        if (!fader) continue;
        if (feedsStereoOut(*strip)) {
            candidates.push_back({other.trackName, other, *fader});
            continue;
        }
        if (!strip->output) {
            notPlaced.push_back(other.trackName);
            continue;
        }
        const auto* aux = auxFedBy(*mixer, *strip->output);
        if (!aux) {
            notPlaced.push_back(other.trackName);
            continue;
        }
        // The aux is heard on its own capture in this pass: counting it here would count it twice.
        if (otherStripNames.count(text::lowercase(aux->name))) continue;
        // Two faders in a row add up in dB: -3 on the track and -2 on the aux make -5. One aux is
        // followed and no more, so an aux that feeds another bus leaves the track among those not
        // placed.
        auto auxFader = faderDb(aux->volumeDisplay);
        if (!aux->isMuted && feedsStereoOut(*aux) && auxFader)
            candidates.push_back(
                {other.trackName + " (through " + aux->name + ")", other, *fader + *auxFader});
        else
            notPlaced.push_back(other.trackName);
    }
    auto carriers = AskMeasure::carriers(*mix, candidates, 3);

    const auto* studiedStrip = stripFor(*mixer, studied);
    const std::string studiedKey = studiedStrip ? text::lowercase(studiedStrip->name) : std::string();
    std::vector<std::string> notHeard;
    // Looks from the strips' side for sound the pass could have missed. What remains after the
    // exclusions is unmuted, has no capture of its own and does not run through an aux that was
    // captured.
    for (const auto& strip : mixer->strips) {
        const std::string lower = text::lowercase(strip.name);
        if (isMasterTrackName(strip.name) || LogicInspector::sameTrackName(strip.name, outputName) ||
            strip.isMuted)
            continue;
        if ((studiedStrip && lower == studiedKey) || otherStripNames.count(lower)) continue;
        // A strip with the companion plug-in (bypassed or not) would have been heard if it played.
        if (std::any_of(strip.plugins.begin(), strip.plugins.end(), [](const MixerStripSnapshot::Plugin& p) {
                return LogicInspector::isVelmoraSlot(p.name);
            }))
            continue;
        if (strip.output && !feedsStereoOut(strip))
            if (const auto* aux = auxFedBy(*mixer, *strip.output);
                aux && otherStripNames.count(text::lowercase(aux->name)))
                continue;
        notHeard.push_back(strip.name);
    }
    return AskMeasure::Neighbours{carriers.carriers, listed(carriers.silent), listed(notHeard),
                                  listed(notPlaced)};
}

}  // namespace velmora
