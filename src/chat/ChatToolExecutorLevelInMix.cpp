/*
 * Works out how far a track sits under or over the full mix, as a sentence and a number.
 * levelInMix takes a capture of the track and one of the mix, measures both over the blocks where
 * the track plays, and adds the fader to the track's level. One helper picks the capture that
 * stands for the mix, another supplies the fader. When a needed piece cannot be had the result is
 * nullopt, not a rough estimate.
 */
#include <algorithm>
#include <cmath>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "logic/MasterTrackName.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

namespace {

// Mean square of each whole block of `blockLength` samples, scaled to full scale 1.
std::vector<double> blockPowers(const AudioSnapshotStore::Snapshot& capture, std::size_t blockLength) {
    std::vector<double> powers;
    // Integer division drops a part block at the end: 100000 samples in blocks of 11025 give 9
    // blocks and leave out 775. The block length must not be 0.
    const std::size_t blocks = capture.sampleCount() / blockLength;
    powers.reserve(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        double sum = 0;
        for (std::size_t i = b * blockLength; i < (b + 1) * blockLength; ++i) {
            // Half of full scale, 16384, becomes 0.5 and adds 0.25 to the sum.
            const double x = capture.sample(i) / 32768.0;
            sum += x * x;
        }
        powers.push_back(sum / static_cast<double>(blockLength));
    }
    return powers;
}

}  // namespace

// Another master name replaces the output's own only when the output has no capture and the other
// has one. With no store or no match the output's name still comes back, so the caller has to
// check that a capture exists.
std::string ChatToolExecutor::mixReferenceName() {
    const std::string output = s_.logicInspector.outputTrackName();
    auto* store = readTools.audioSnapshots;
    if (!store || !store->snapshots(output).empty()) return output;
    if (readTools.streamingTrackNames)
        for (const auto& name : readTools.streamingTrackNames()) {
            if (!isMasterTrackName(name) || LogicInspector::sameTrackName(name, output)) continue;
            if (!store->snapshots(name).empty()) return name;
        }
    return output;
}

std::optional<double> ChatToolExecutor::faderDb(const std::optional<std::string>& display) {
    if (!display) return std::nullopt;
    // Step by step, "+1,5 dB" becomes "1.5", and a typographic minus becomes the ASCII one.
    std::string cleaned = text::replaceAll(*display, "dB", "");
    cleaned = text::replaceAll(cleaned, "+", "");
    cleaned = text::replaceAll(cleaned, ",", ".");
    cleaned = text::replaceAll(cleaned, "\u2212", "-");
    auto value = text::parseDouble(text::trimSpaces(cleaned));
    // A display of minus infinity ends as nullopt whether the parser rejects it or returns an
    // infinite value, so no infinite level reaches the sums.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<ChatToolExecutor::FaderToOutput> ChatToolExecutor::faderToOutputDb(
    const std::string& trackName, std::optional<std::int64_t> trackNumber) {
    auto& logic = s_.logicInspector;
    auto snapshot = logic.cachedMixerSnapshot(120);
    if (!snapshot) return std::nullopt;
    const MixerStripSnapshot* strip = snapshot->strip(trackName);
    if (!strip && trackNumber) {
        // A folder's stack strip shares its name with the folder's track: match them by position.
        auto window = logic.findMainWindow();
        if (!window) return std::nullopt;
        std::vector<TrackHeader> folders;
        for (const auto& h : logic.findTrackHeaders(*window))
            if (h.isFolder && text::equalsIgnoringCase(h.name, trackName)) folders.push_back(h);
        std::vector<const MixerStripSnapshot*> stacks;
        for (const auto& s : snapshot->strips)
            if (s.stackExpanded && text::equalsIgnoringCase(s.name, trackName)) stacks.push_back(&s);
        auto folder = std::find_if(folders.begin(), folders.end(),
                                   [&](const TrackHeader& h) { return h.trackNumber == *trackNumber; });
        // The second folder of that name takes the second stack strip. This pairing holds only
        // while both lists are equally long, so two folders against one expanded strip give
        // nullopt.
        if (folder == folders.end() || folders.size() != stacks.size()) return std::nullopt;
        strip = stacks[static_cast<std::size_t>(folder - folders.begin())];
    }
    // The fader tells the level at the output only for an unmuted strip that feeds the stereo
    // output directly; through a bus, further gains could follow.
    if (!strip || strip->isMuted) return std::nullopt;
    if (!strip->output || !text::startsWith(text::lowercase(*strip->output), "stereo out"))
        return std::nullopt;
    auto db = faderDb(strip->volumeDisplay);
    if (!db) return std::nullopt;
    return FaderToOutput{*db, *strip->volumeDisplay};
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kLevelNumberPrefix(R"(^#\d+\s+)");
}  // namespace

std::optional<ChatToolExecutor::LevelInMix> ChatToolExecutor::levelInMix(
    const std::string& trackName, const std::optional<std::string>& instanceID,
    std::optional<std::int64_t> trackNumber) {
    auto* store = readTools.audioSnapshots;
    if (!store) return std::nullopt;
    std::string cleanName = trackName;
    // "#12 Bass" is looked up as "Bass", while the sentence at the end keeps the name as it was
    // passed in.
    RE2::Replace(&cleanName, kLevelNumberPrefix, "");
    const std::string mixName = mixReferenceName();

    std::optional<AudioSnapshotStore::Snapshot> track;
    // A given instance ID is the only source: when it has no capture, the name is not tried
    // instead.
    if (instanceID) {
        track = store->latestSnapshotForInstance(*instanceID);
    } else if (auto list = store->snapshots(cleanName); !list.empty()) {
        track = list.front();
    }
    if (isMasterTrackName(cleanName) || !track) return std::nullopt;
    auto mixList = store->snapshots(mixName);
    if (mixList.empty()) return std::nullopt;
    const auto& mix = mixList.front();
    const double apart = std::abs(std::chrono::duration<double>(track->capturedAt - mix.capturedAt).count());
    // Captures less than 2 seconds apart are taken as the same pass. Equal sample rates make a
    // block span the same time in both.
    if (apart >= 2 || track->sampleRate != mix.sampleRate || track->sampleRate < 1) return std::nullopt;
    auto fader = faderToOutputDb(cleanName, trackNumber);
    if (!fader) return std::nullopt;

    // A quarter of a second: 44100 Hz gives 11025 samples. The lower bound keeps rates under 4
    // from giving a block length of 0.
    const std::size_t blockLength = std::max(1, track->sampleRate / 4);
    auto trackBlocks = blockPowers(*track, blockLength);
    auto mixBlocks = blockPowers(mix, blockLength);
    // With 40 track blocks and 36 mix blocks, n is 36 and the track's first 4 are dropped below.
    const std::size_t n = std::min(trackBlocks.size(), mixBlocks.size());
    // Eight blocks are two seconds of sound that both captures cover.
    if (n < 8) return std::nullopt;
    // Aligned at their ends: both captures end when the pass ended.
    trackBlocks.erase(trackBlocks.begin(), trackBlocks.end() - static_cast<std::ptrdiff_t>(n));
    mixBlocks.erase(mixBlocks.begin(), mixBlocks.end() - static_cast<std::ptrdiff_t>(n));
    const double loudest = *std::max_element(trackBlocks.begin(), trackBlocks.end());
    // A mean square of 1e-9 is -90 dB; a track that never rises above it counts as silent.
    if (!(loudest > 1e-9)) return std::nullopt;
    // Only where the track itself plays, so its rests do not pull its level down.
    double trackSum = 0;
    double mixSum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A hundredth of the power is 20 dB below the loudest block. Skipped blocks are left out
        // of the mix's sum as well, so both levels describe the same moments.
        if (!(trackBlocks[i] > loudest / 100)) continue;
        trackSum += trackBlocks[i];
        mixSum += mixBlocks[i];
        ++counted;
    }
    // At least four blocks, one second of playing, have to remain, which also rules out dividing
    // by zero.
    if (counted <= 3) return std::nullopt;
    // Powers are averaged before the logarithm: a mean of 0.01 is -20 dB, to which the capture's
    // own offset is added.
    const double captureDb = 10 * std::log10(trackSum / static_cast<double>(counted)) + track->levelOffsetDb;
    const double mixDb =
        10 * std::log10(std::max(mixSum / static_cast<double>(counted), 1e-12)) + mix.levelOffsetDb;
    // A capture at -20 dB with its fader at -6 arrives at -26; against a mix at -14, under is 12.
    const double atOutput = captureDb + fader->db;
    const double under = mixDb - atOutput;
    // Differences smaller than half a decibel read as level: 12.3 gives "12 dB under", 0.3 gives
    // "level", -2 gives "2 dB over".
    std::string relation;
    if (under >= 0.5)
        relation = text::formatFixed(under, 0) + " dB under the full mix";
    else if (under <= -0.5)
        relation = text::formatFixed(-under, 0) +
                   " dB over the full mix (other parts are cancelling or the mix is processed after it)";
    else
        relation = "level with the full mix";
    std::string line =
        "While " + trackName + " plays at these bars it reaches the output at about " +
        text::formatFixed(atOutput, 0) + " dB RMS (its capture at " + text::formatFixed(captureDb, 0) +
        " dB plus its fader at " + fader->text + "), and the full mix reads " + text::formatFixed(mixDb, 0) +
        " dB there: " + trackName + " sits " + relation +
        ". This is arithmetic, not the ear: trust it over any sentence above about whether the track is loud "
        "enough. As a guide, a part meant to lead sits within about 6 dB of the full mix while it plays; 10 "
        "dB or "
        "more under is quiet enough to be heard as buried whatever its tone, and the first fix for that is "
        "its "
        "level. Sends, pan and anything after the fader are not counted.";
    // The number keeps its sign and fraction: positive means under the mix, negative over it.
    return LevelInMix{std::move(line), under};
}

}  // namespace velmora
