/*
 * Turns a track number or name into the live channel strip in Logic's Mixer, and reads or sets
 * things on such a strip: insert slots, sends, fader level. Lookups search lastMixerSnapshot for
 * an index, ensureStripVisible turns that index into an element, and the element's description is
 * compared with the expected name before it is handed out. How far the snapshot is believed
 * depends on its age and on whether it was read in the Mixer session now open. Volume changes are
 * judged by the dB text the fader shows afterwards.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/ValueConverger.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerSnapshot.hpp"
#include "logic/MixerStripTarget.hpp"

namespace velmora {

namespace {

constexpr double kSnapshotReuseSeconds = 180;
// Targets at or below this drive the fader to raw 0 instead of converging on a dB text. A settled
// reading of -58 dB or lower, or minus infinity, then counts as silence.
constexpr double kSilenceDb = -60;
constexpr double kSilenceAcceptedDb = -58;
constexpr double kFaderToleranceDb = 1.0;
const std::vector<std::string> kFaderDescriptions = {"volumeFader", "volume fader"};

// Indexes come back in strip order, which is what lets a caller pick the second or third strip of
// a shared name. They refer to this snapshot and must be looked up again after a reread.
std::vector<std::size_t> stripsNamed(const MixerSnapshot& snapshot, const std::string& name) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < snapshot.strips.size(); ++i)
        if (LogicInspector::sameTrackName(snapshot.strips[i].name, name)) out.push_back(i);
    return out;
}

}  // namespace

// Headers and strips are both matched by this rule, so " Lead Vox" and "lead vox" count as one
// name on either side.
bool LogicInspector::sameTrackName(std::string_view a, std::string_view b) {
    return text::equalsIgnoringCase(text::trimSpaces(a), text::trimSpaces(b));
}

std::size_t LogicInspector::headersNamed(const std::vector<TrackHeader>& headers, std::string_view name) {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const TrackHeader& h) { return sameTrackName(h.name, name); }));
}

// A number is resolved through the track headers to a name and a position among its namesakes; a
// name must match exactly one strip. Anything missing or ambiguous gives nullopt rather than a
// best guess.
std::optional<MixerStripTarget> LogicInspector::mixerStripTarget(const std::string& reference) {
    auto main = findMainWindow();
    if (!main) return std::nullopt;
    auto area = mixerPaneLookup();
    if (!area) return std::nullopt;
    const std::string ref = normalizeTrackRef(reference);

    // Remembers that this call has already read the strips, so the session checks further down do
    // not page through the Mixer a second time.
    bool readNow = false;
    auto refresh = [&] {
        rereadMixerStrips(*area);
        readNow = true;
    };
    // A young snapshot serves a whole run of lookups: the Mixer is paged through at most once in
    // that time. The application's own track edits drop it; a strip renamed by hand since is
    // refused below by its description, never taken for another.
    auto age = mixerSnapshotAge();
    // Written as a negated comparison so that an age of exactly 180, or one that is not a number,
    // rereads just as a missing snapshot does.
    if (!age || !(*age < kSnapshotReuseSeconds)) refresh();

    std::optional<std::size_t> index;
    std::string targetName;
    bool sharedName = false;
    if (auto number = trackNumberOf(ref)) {
        auto headers = findTrackHeaders(*main);
        auto header = std::find_if(headers.begin(), headers.end(),
                                   [&](const TrackHeader& h) { return h.trackNumber == *number; });
        if (header == headers.end()) return std::nullopt;
        targetName = header->name;
        // Tracks that share a name are told apart by their order, which the user may have changed
        // since an earlier read: their strips are counted only in a read of the session now open.
        const auto sameNamed = headersNamed(headers, header->name);
        sharedName = sameNamed > 1;
        if (sharedName && !readNow && !mixerReadInThisSession()) refresh();
        // Counts namesakes with a lower track number. If tracks 2, 5 and 9 are all called "Vox",
        // asking for 5 gives occurrence 1 and so the second matching strip. This relies on strips
        // standing in track order.
        std::size_t occurrence = 0;
        for (const auto& h : headers)
            if (h.trackNumber < header->trackNumber && sameTrackName(h.name, header->name)) ++occurrence;
        auto matches = stripsNamed(*lastMixerSnapshot, targetName);
        // Fewer strips than namesakes before this track means the nth one cannot be identified;
        // the same test refuses a track without a strip, where occurrence 0 meets an empty list.
        if (occurrence >= matches.size()) return std::nullopt;
        index = matches[occurrence];
    } else {
        auto matches = stripsNamed(*lastMixerSnapshot, ref);
        // The one strip of the name in a read before this Mixer session may since have been joined by
        // another track the user renamed, in a closed folder where no header shows it: the strips are
        // read again once in this session before the one match is taken.
        if (matches.size() == 1 && mixerSessionDepth > 0 && !readNow && !mixerReadInThisSession()) {
            refresh();
            matches = stripsNamed(*lastMixerSnapshot, ref);
        }
        // No match and several matches are both refused: a bare name cannot say which of two
        // strips is meant.
        if (matches.size() != 1) return std::nullopt;
        index = matches.front();
        targetName = lastMixerSnapshot->strips[*index].name;
    }

    auto strip = ensureStripVisible(*index, *area);
    if (!strip) return std::nullopt;
    if (!sameTrackName(ax::string(s_.ax, *strip, "AXDescription"), targetName)) return std::nullopt;
    // sharedName can be true just when the track was given by number, since the name route has
    // already refused duplicates.
    return MixerStripTarget{*strip, targetName, sharedName};
}

// A snapshot from an earlier session fails here however young it is, because its session number
// differs from the current counter. Outside a session the answer is false.
bool LogicInspector::mixerReadInThisSession() const {
    return lastMixerSnapshot && mixerSessionDepth > 0 && lastMixerSnapshotSession == mixerSessionsBegun;
}

// Callers dereference lastMixerSnapshot straight after this, so a snapshot must be in place once
// it returns, even one with no strips.
void LogicInspector::rereadMixerStrips(const AXElement& area) {
    keepMixerSnapshot(readAllStripsPaging(area), true);
}

// The answer has three values: true once headers or strips show the name twice, false when at
// least one source was read and neither did, nullopt when neither could be read. Passing null for
// headers makes it read them itself.
std::optional<bool> LogicInspector::trackNameShared(const std::string& name, bool mayOpenMixer,
                                                    const std::vector<TrackHeader>* headers) {
    std::vector<TrackHeader> read;
    if (!headers) {
        if (auto main = findMainWindow()) read = findTrackHeaders(*main);
        headers = &read;
    }
    // An empty list counts as unread, which also covers the case where no main window was found.
    const bool headersRead = !headers->empty();
    if (headersNamed(*headers, name) > 1) return true;
    std::optional<std::size_t> onStrips;
    if (mixerSessionDepth > 0) {
        onStrips = mixerStripsNamedInThisSession(name);
    } else if (mayOpenMixer) {
        // The strips are counted while this object is in scope, because the count below refuses to
        // run without an open session.
        MixerSessionEnd session{*this, beginMixerSession()};
        if (session.began()) onStrips = mixerStripsNamedInThisSession(name);
    }
    if (onStrips && *onStrips > 1) return true;
    if (headersRead || onStrips) return false;
    return std::nullopt;
}

// Pages through the Mixer just when the snapshot does not belong to this session; otherwise it
// counts in the one already held. Zero is a real answer, while nullopt means the strips could not
// be read.
std::optional<std::size_t> LogicInspector::mixerStripsNamedInThisSession(const std::string& name) {
    if (mixerSessionDepth <= 0) return std::nullopt;
    if (!mixerReadInThisSession()) {
        auto area = mixerPaneLookup();
        if (!area) return std::nullopt;
        rereadMixerStrips(*area);
    }
    return stripsNamed(*lastMixerSnapshot, name).size();
}

// Collects the slots among the strip's direct children and orders them by their position on
// screen, so the result does not depend on the order of AXChildren.
std::vector<LogicInspector::InsertSlot> LogicInspector::mixerInsertSlots(const AXElement& strip) const {
    std::vector<std::pair<InsertSlot, double>> slots;
    auto read = s_.ax.copyAttributeValue(strip, "AXChildren");
    if (!read.ok() || !read.value.list()) return {};
    for (const auto& v : *read.value.list()) {
        auto* child = v.element();
        if (!child || ax::string(s_.ax, *child, "AXRole") != "AXGroup") continue;
        auto description = text::trim(ax::string(s_.ax, *child, "AXDescription"));
        // Send rows are groups too; a description that yields a bus number marks one, and it is
        // dropped before the insert test.
        if (sendRowBusNumber(description)) continue;
        if (!isInsertSlotGroup(*child, description)) continue;
        bool bypassed = false;
        if (auto bypass = firstChild(*child, "bypass")) {
            auto value = s_.ax.copyAttributeValue(*bypass, "AXValue");
            if (value.ok()) {
                // The value may arrive as a boolean or as a number, where non-zero means bypassed.
                // If there is no bypass control or it cannot be read, the slot is reported as
                // active.
                if (auto* b = value.value.boolean()) bypassed = *b;
                if (auto* n = value.value.number()) bypassed = *n != 0;
            }
        }
        slots.push_back({InsertSlot{description, *child, bypassed}, frameForElement(*child).minY()});
    }
    // The stable sort leaves slots with the same top edge in child order.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<InsertSlot> out;
    for (auto& s : slots) out.push_back(std::move(s.first));
    return out;
}

// An empty list can mean no sends or a strip that could not be parsed; callers cannot tell the two
// apart.
std::vector<std::string> LogicInspector::mixerSendLabels(const AXElement& strip) const {
    std::vector<std::string> labels;
    if (auto parsed = parseMixerStrip(strip))
        for (const auto& send : parsed->sends) labels.push_back(send.bus);
    return labels;
}

// Looks at direct children and returns the first with this exact role and one of the descriptions,
// compared trimmed and in lower case. The description is tested second, so a label on another kind
// of element is passed over.
std::optional<AXElement> LogicInspector::stripChild(const AXElement& strip, const std::string& role,
                                                    const std::vector<std::string>& descriptions) const {
    std::set<std::string> wanted;
    for (const auto& d : descriptions) wanted.insert(text::lowercase(d));
    for (const auto& child : ax::children(s_.ax, strip)) {
        auto values = copyAttributes(child, {"AXRole", "AXDescription"});
        if (!values[0] || !values[0]->text() || *values[0]->text() != role) continue;
        auto description = values[1] && values[1]->text() ? *values[1]->text() : std::string();
        if (wanted.count(text::lowercase(text::trim(description)))) return child;
    }
    return std::nullopt;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kDescriptionDbNumber("([-+]?\\d+(?:\\.\\d+)?)");
}  // namespace

std::optional<double> LogicInspector::dbFromDescription(const AXElement& element) const {
    std::string shown =
        text::trimSpaces(NumberText::normalized(ax::string(s_.ax, element, "AXValueDescription")));
    if (shown.empty()) return std::nullopt;
    // Tested before the number pattern, because text such as "-∞ dB" holds no digits and would
    // otherwise come back as unreadable instead of silent.
    if (text::contains(text::lowercase(shown), "inf") || text::contains(shown, "\u221E"))
        return -std::numeric_limits<double>::infinity();
    std::string match;
    if (!RE2::PartialMatch(shown, kDescriptionDbNumber, &match)) return std::nullopt;
    return text::parseDouble(match);
}

// Reads until two neighbouring readings agree: -3.0, -5.2, -6.0, -6.0 returns -6.0. Two unreadable
// results also agree and return nullopt. If nothing settles within half a second, the latest
// reading is returned.
std::optional<double> LogicInspector::stableFaderDb(const AXElement& fader) {
    const auto start = s_.clock.now();
    auto reading = dbFromDescription(fader);
    while (s_.clock.now() - start < Clock::seconds(0.5)) {
        s_.clock.sleepSeconds(0.08);
        auto next = dbFromDescription(fader);
        if (next == reading) return next;
        reading = next;
    }
    return reading;
}

std::optional<double> LogicInspector::mixerRawValue(const AXElement& element) const {
    auto r = s_.ax.copyAttributeValue(element, "AXValue");
    if (!r.ok()) return std::nullopt;
    if (auto* n = r.value.number()) return *n;
    return std::nullopt;
}

// actualDb carries the last reading even when success is not set, so the caller can report where
// the fader ended up. A missing fader or a NaN target returns before anything is moved.
LogicInspector::MixerVolumeResult LogicInspector::setMixerVolumeToDb(const AXElement& strip,
                                                                     double targetDb) {
    MixerVolumeResult result;
    auto fader = stripChild(strip, "AXSlider", kFaderDescriptions);
    if (!fader || std::isnan(targetDb)) return result;

    // Minus infinity as a target also lands here, which keeps it out of the text formatting below.
    if (targetDb <= kSilenceDb) {
        auto silent = [](const std::optional<double>& db) {
            return db && (std::isinf(*db) || *db <= kSilenceAcceptedDb);
        };
        ValueConverger::convergeRaw(s_.ax, s_.clock, *fader, "volume fader", 0);
        result.actualDb = stableFaderDb(*fader);
        if (!silent(result.actualDb)) {
            ValueConverger::convergeRaw(s_.ax, s_.clock, *fader, "volume fader", 0);
            result.actualDb = stableFaderDb(*fader);
            if (!silent(result.actualDb)) {
                result.actualDb = stableFaderDb(*fader);
                return result;
            }
        }
        result.success = true;
        return result;
    }

    // The converger aims at text with one decimal, so -6.04 becomes "-6.0 dB", while the tolerance
    // below is measured against the unrounded target.
    const std::string target = fmt::format("{:.1f} dB", targetDb);
    const AXElement element = *fader;
    auto readDisplay = [this, element]() -> std::optional<std::string> {
        auto r = s_.ax.copyAttributeValue(element, "AXValueDescription");
        if (!r.ok() || !r.value.text()) return std::nullopt;
        return *r.value.text();
    };
    // A target of -6.0 accepts a reading of -6.8 but not -7.2. An infinite reading is refused
    // outright, since a silent fader is not near a finite level.
    auto within = [&](const std::optional<double>& db) {
        return db && std::isfinite(*db) && difference::atMost(*db, targetDb, kFaderToleranceDb);
    };
    // Success rests on the settled reading rather than on what the converger reports; a miss earns
    // one more pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ValueConverger::converge(s_.ax, s_.clock, element, "volume fader", target, std::nullopt,
                                 raw::Range{0, 255}, nullptr, readDisplay);
        result.actualDb = stableFaderDb(element);
        if (within(result.actualDb)) {
            result.success = true;
            return result;
        }
    }
    return result;
}

}  // namespace velmora
