/*
 * Looks up strips by name in a Mixer snapshot and converts snapshots to JSON and back. Encoding
 * nests: the snapshot's encode calls the strip's, which calls those for sends and plugins.
 * Decoding mirrors this, with each decoder reading members through its own json::Reader and
 * leaving it to finish to choose between value and error. decodeList joins the levels, so one bad
 * send or plugin fails its strip and with it the whole snapshot.
 */
#include "logic/MixerSnapshot.hpp"

#include <cmath>
#include <limits>

#include "base/Text.hpp"
#include "base/Time.hpp"

namespace velmora {

// The result points into `strips`, so it is valid only while that vector lives and is not changed.
// With strips "Bass" and "bass", a lookup of "BASS" gives null, just as an unknown name does.
const MixerStripSnapshot* MixerSnapshot::strip(std::string_view name) const {
    const MixerStripSnapshot* found = nullptr;
    for (const auto& s : strips) {
        if (!text::equalsIgnoringCase(s.name, name)) continue;
        if (found) return nullptr;  // a shared name is never guessed
        found = &s;
    }
    return found;
}

namespace mixerjson {

namespace {

// Closes a decoder: the members are read without a check after each one, and the reader's state is
// tested here once. A half-filled value therefore never gets out. `error` may be null and is
// written only on failure.
template <class T>
std::optional<T> finish(json::Reader& r, T value, std::string* error) {
    if (r.ok()) return value;
    if (error) *error = r.error;
    return std::nullopt;
}

bool isObject(const json::Json& j, std::string* error) {
    if (j.is_object()) return true;
    if (error) *error = "not an object";
    return false;
}

// An unset value leaves the key out instead of writing null, which keeps it distinct from an empty
// string.
void putOptional(json::Json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = text::sanitizeUtf8(*value);
}

// Decodes every element of a required array with `decode`; the first failure fails the whole.
template <class T, class Decode>
std::vector<T> decodeList(json::Reader& r, const char* key, Decode decode) {
    // An empty result can mean an empty array or a failure; the caller tells them apart through
    // `r`, which finish checks.
    std::vector<T> out;
    const json::Json* list = r.requireArray(key);
    if (!list) return out;
    for (const auto& item : *list) {
        std::string inner;
        auto value = decode(item, &inner);
        if (!value) {
            // The item's own message is passed on under this list's key, so the cause of a bad
            // send travels up through "sends" and then "strips". Items already decoded are
            // dropped.
            r.fail(key, inner.c_str());
            return {};
        }
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace

json::Json encode(const MixerStripSnapshot::Send& send) {
    json::Json j = {{"bus", text::sanitizeUtf8(send.bus)}, {"isBypassed", send.isBypassed}};
    putOptional(j, "levelDisplay", send.levelDisplay);
    return j;
}

json::Json encode(const MixerStripSnapshot::Plugin& plugin) {
    // A non-finite offset cannot be written as a JSON number; the top edge stands in for it.
    double y = std::isfinite(plugin.y) ? plugin.y : 0.0;
    return {{"index", plugin.index},
            {"name", text::sanitizeUtf8(plugin.name)},
            {"isBypassed", plugin.isBypassed},
            {"y", y}};
}

json::Json encode(const MixerStripSnapshot& strip) {
    json::Json j = {
        {"name", text::sanitizeUtf8(strip.name)}, {"isMuted", strip.isMuted}, {"isSoloed", strip.isSoloed}};
    // Three states survive: true, false, and no key at all when the strip has no known stack
    // state.
    if (strip.stackExpanded) j["stackExpanded"] = *strip.stackExpanded;
    putOptional(j, "volumeRaw", strip.volumeRaw);
    putOptional(j, "volumeDisplay", strip.volumeDisplay);
    putOptional(j, "panRaw", strip.panRaw);
    putOptional(j, "panDisplay", strip.panDisplay);
    putOptional(j, "channelMode", strip.channelMode);
    putOptional(j, "output", strip.output);
    putOptional(j, "inputBus", strip.inputBus);
    // Starting from an explicit array makes a strip without sends write an empty list, not null;
    // decodeStrip requires both lists to be present.
    json::Json sends = json::Json::array();
    for (const auto& s : strip.sends) sends.push_back(encode(s));
    json::Json plugins = json::Json::array();
    for (const auto& p : strip.plugins) plugins.push_back(encode(p));
    j["sends"] = std::move(sends);
    j["plugins"] = std::move(plugins);
    return j;
}

json::Json encode(const MixerSnapshot& snapshot) {
    json::Json strips = json::Json::array();
    for (const auto& s : snapshot.strips) strips.push_back(encode(s));
    return {{"strips", std::move(strips)},
            {"takenAt", timefmt::iso8601Fractional(snapshot.takenAt)},
            {"paneWasOpen", snapshot.paneWasOpen}};
}

std::optional<MixerStripSnapshot::Send> decodeSend(const json::Json& j, std::string* error) {
    if (!isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    MixerStripSnapshot::Send s;
    s.bus = r.requireString("bus");
    s.levelDisplay = r.optionalString("levelDisplay");
    s.isBypassed = r.requireBool("isBypassed");
    return finish(r, s, error);
}

std::optional<MixerStripSnapshot::Plugin> decodePlugin(const json::Json& j, std::string* error) {
    if (!isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    MixerStripSnapshot::Plugin p;
    // The limits of int are passed along so that an accepted index fits the cast without being
    // cut.
    p.index = static_cast<int>(
        r.requireInt("index", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    p.name = r.requireString("name");
    p.isBypassed = r.requireBool("isBypassed");
    p.y = r.requireDouble("y");
    return finish(r, p, error);
}

std::optional<MixerStripSnapshot> decodeStrip(const json::Json& j, std::string* error) {
    if (!isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    MixerStripSnapshot s;
    s.name = r.requireString("name");
    s.stackExpanded = r.optionalBool("stackExpanded");
    s.isMuted = r.requireBool("isMuted");
    s.isSoloed = r.requireBool("isSoloed");
    s.volumeRaw = r.optionalString("volumeRaw");
    s.volumeDisplay = r.optionalString("volumeDisplay");
    s.panRaw = r.optionalString("panRaw");
    s.panDisplay = r.optionalString("panDisplay");
    s.channelMode = r.optionalString("channelMode");
    s.output = r.optionalString("output");
    s.inputBus = r.optionalString("inputBus");
    s.sends = decodeList<MixerStripSnapshot::Send>(
        r, "sends", [](const json::Json& item, std::string* e) { return decodeSend(item, e); });
    s.plugins = decodeList<MixerStripSnapshot::Plugin>(
        r, "plugins", [](const json::Json& item, std::string* e) { return decodePlugin(item, e); });
    return finish(r, s, error);
}

std::optional<MixerSnapshot> decodeSnapshot(const json::Json& j, std::string* error) {
    if (!isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    // `readAt` is not set here, so a decoded snapshot has an unknown age. It also compares unequal
    // to an original that had `readAt` set, since the comparison covers that member.
    MixerSnapshot s;
    s.strips = decodeList<MixerStripSnapshot>(
        r, "strips", [](const json::Json& item, std::string* e) { return decodeStrip(item, e); });
    auto takenAt = r.requireString("takenAt");
    // The date is parsed only while nothing has failed, so a fault in the strips or a missing text
    // is not followed by a complaint about the date format.
    if (r.ok()) {
        if (auto t = timefmt::parseIso8601(takenAt)) {
            s.takenAt = *t;
        } else {
            r.fail("takenAt", "not an ISO 8601 date");
        }
    }
    s.paneWasOpen = r.requireBool("paneWasOpen");
    return finish(r, s, error);
}

}  // namespace mixerjson

}  // namespace velmora
