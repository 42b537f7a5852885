/*
 * Converts a track's details, and each plugin slot in them, to JSON and back. The outer encode and
 * decode hand the plugin list to list helpers, which work on the slot type that has its own encode
 * and decode here. Each decode first makes sure it has an object, then reads field by field
 * through one json::Reader, and leaves the verdict to coding::finish. The key names are spelled
 * out on both sides, so a key changed in encode has to change in decode too.
 */
#include "chat/TrackDetailsResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json TrackDetailsResult::PluginSlotInfo::encode() const {
    return {{"index", index}, {"name", name}, {"isBypassed", isBypassed}};
}

// The require calls are not checked one by one; the reader goes to finish together with the filled
// slot, and finish decides what is returned.
std::optional<TrackDetailsResult::PluginSlotInfo> TrackDetailsResult::PluginSlotInfo::decode(
    const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    PluginSlotInfo p;
    p.index = r.requireInt("index", coding::kIntMin, coding::kIntMax);
    p.name = r.requireString("name");
    p.isBypassed = r.requireBool("isBypassed");
    return coding::finish(r, std::move(p), error);
}

// Status, track name and plugins are written unconditionally because decode requires them; the
// other fields go through putOptional and are read back with the optional calls.
Json TrackDetailsResult::encode() const {
    Json j = {{"status", status}, {"trackName", trackName}, {"plugins", coding::encodeList(plugins)}};
    coding::putOptional(j, "trackNumber", trackNumber);
    coding::putOptional(j, "volume", volume);
    coding::putOptional(j, "volumeDisplay", volumeDisplay);
    coding::putOptional(j, "volumeDb", volumeDb);
    coding::putOptional(j, "pan", pan);
    coding::putOptional(j, "input", input);
    coding::putOptional(j, "inputBus", inputBus);
    coding::putOptional(j, "output", output);
    coding::putOptional(j, "sends", sends);
    coding::putOptional(j, "sendTargets", sendTargets);
    coding::putOptional(j, "sendLevels", sendLevels);
    coding::putOptional(j, "channelMode", channelMode);
    coding::putOptional(j, "channelStripName", channelStripName);
    return j;
}

std::optional<TrackDetailsResult> TrackDetailsResult::decode(const Json& j, std::string* error) {
    // Anything but an object ends here with nothing, before a reader is made over it.
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    TrackDetailsResult d;
    d.status = r.requireString("status");
    d.trackName = r.requireString("trackName");
    d.trackNumber = r.optionalInt("trackNumber", coding::kIntMin, coding::kIntMax);
    d.volume = r.optionalString("volume");
    d.volumeDisplay = r.optionalString("volumeDisplay");
    d.volumeDb = r.optionalDouble("volumeDb");
    d.pan = r.optionalString("pan");
    d.input = r.optionalString("input");
    d.inputBus = r.optionalString("inputBus");
    d.output = r.optionalString("output");
    d.sends = coding::optionalStringList(r, "sends");
    d.sendTargets = coding::optionalStringMap(r, "sendTargets");
    d.sendLevels = coding::optionalStringMap(r, "sendLevels");
    d.channelMode = r.optionalString("channelMode");
    // The list is required, so a track without plugins has to carry an empty list rather than
    // leave the key out.
    d.plugins = coding::requireList<PluginSlotInfo>(r, "plugins");
    d.channelStripName = r.optionalString("channelStripName");
    return coding::finish(r, std::move(d), error);
}

}  // namespace velmora
