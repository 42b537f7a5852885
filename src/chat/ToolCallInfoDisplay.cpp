// Titles, symbols and argument previews of tool-call cards.
#include <cmath>
#include <map>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolCallInfo.hpp"

namespace velmora {

using json::Json;

namespace {

// The table is built on the first call and shared afterwards. A tool missing here still gets a
// title, which displayNameFor makes from its name.
const std::map<std::string, std::string, std::less<>>& titles() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"list_tracks", "List Tracks"},
        {"get_transport", "Get Transport"},
        {"get_track_details", "Get Track Details"},
        {"get_plugin_parameters", "Get Plugin Parameters"},
        {"get_arrangement", "Get Arrangement"},
        {"study_track", "Study Track"},
        {"read_skill", "Read Notes"},
        {"list_installed_plugins", "List Installed Plugins"},
        {"set_track_solo", "Set Track Solo"},
        {"set_track_mute", "Set Track Mute"},
        {"set_track_volume", "Set Track Volume"},
        {"set_track_pan", "Set Track Pan"},
        {"set_plugin_bypass", "Set Plugin Bypass"},
        {"set_plugin_parameter", "Set Plugin Parameter"},
        {"set_plugin_parameters", "Set Plugin Parameters"},
        {"add_plugin", "Add Plugin"},
        {"remove_plugin", "Remove Plugin"},
        {"reorder_plugin", "Reorder Plugin"},
        {"control_transport", "Control Transport"},
        {"listen_to_playback", "Listen to Playback"},
        {"analyze_audio", "Analyze Audio"},
        {"update_track_description", "Update Track Description"},
        {"update_song_brief", "Update Song Brief"},
        {"set_folder_expanded", "Set Folder Expanded"},
        {"set_send_level", "Set Send Level"},
        {"ensure_bus_track", "Surface Bus"},
        {"set_track_output", "Set Track Output"},
        {"ensure_master_track", "Surface Master"},
        {"rename_track", "Rename Track"},
        {"show_visual", "Analysis"},
        {"set_plugin_sidechain", "Set Plugin Sidechain"},
        {"remember", "Remember"},
        {"forget", "Forget"},
        {"respond", "Reply"},
    };
    return table;
}

// Tools without an entry, such as "remember", get the general symbol that icon falls back to.
const std::map<std::string, std::string, std::less<>>& symbols() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"list_tracks", "list.bullet"},
        {"get_track_details", "list.bullet"},
        {"get_plugin_parameters", "slider.horizontal.3"},
        {"set_plugin_parameter", "slider.horizontal.3"},
        {"set_plugin_parameters", "slider.horizontal.3"},
        {"set_track_volume", "dial.medium"},
        {"set_track_pan", "dial.medium"},
        {"set_track_solo", "speaker.slash"},
        {"set_track_mute", "speaker.slash"},
        {"set_plugin_bypass", "power"},
        {"control_transport", "play.circle"},
        {"listen_to_playback", "ear"},
        {"analyze_audio", "waveform"},
        {"add_plugin", "puzzlepiece"},
        {"remove_plugin", "puzzlepiece"},
        {"reorder_plugin", "arrow.up.arrow.down"},
        {"list_installed_plugins", "square.grid.2x2"},
        {"get_arrangement", "rectangle.3.group"},
        {"study_track", "text.magnifyingglass"},
        {"read_skill", "book"},
        {"get_transport", "gauge"},
        {"update_track_description", "pencil"},
        {"update_song_brief", "doc.text"},
        {"set_folder_expanded", "chevron.down.square"},
    };
    return table;
}

using Part = std::optional<std::string>;

// The parts that are present and not empty joined by the separator; absent when none is.
Part join(std::initializer_list<Part> parts, std::string_view separator) {
    std::vector<std::string> kept;
    // Dropping absent and empty parts keeps a separator from standing at either end or twice in a
    // row, so callers can pass optional fields unchecked.
    for (const auto& p : parts)
        if (p && !p->empty()) kept.push_back(*p);
    if (kept.empty()) return std::nullopt;
    return text::join(kept, separator);
}

// At most two names, then " +N" for the rest.
Part namesOf(const Json* value) {
    // The pointer is null when the argument is missing. An empty list gives no preview, not an
    // empty one.
    auto list = ChatToolExecutor::decodeStringList(value);
    if (list.empty()) return std::nullopt;
    // The minimum keeps the end iterator inside a list of one name.
    std::vector<std::string> firstTwo(list.begin(), list.begin() + std::min<std::size_t>(2, list.size()));
    auto out = text::join(firstTwo, ", ");
    // Five names A to E give "A, B +3".
    if (list.size() > 2) out += " +" + std::to_string(list.size() - 2);
    return out;
}

// A view of one JSON object by key. It holds a reference, so the parsed value must outlive it.
struct Arguments {
    const Json& object;

    const Json* at(const char* key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    Part text(const char* key) const {
        const Json* v = at(key);
        // Strings only: a number or a null under the key counts as absent, so a numeric "value" is
        // not shown.
        return v && v->is_string() ? Part(v->get<std::string>()) : std::nullopt;
    }
    Part names(const char* key) const { return namesOf(at(key)); }
    // The elements of an array whose every element is an object; nothing otherwise.
    const Json* objects(const char* key) const {
        const Json* v = at(key);
        if (!v || !v->is_array()) return nullptr;
        // One element of another type rejects the whole array, which lets callers wrap each
        // element in Arguments unchecked. An empty array passes.
        for (const auto& e : *v)
            if (!e.is_object()) return nullptr;
        return v;
    }
};

Part pluginsOfBypass(const Arguments& a) {
    const Json* plugins = a.objects("plugins");
    if (!plugins) return std::nullopt;
    // The names are gathered into a JSON array so that namesOf can shorten them as it does a plain
    // list. Entries without a name are left out and don't count towards its " +N".
    Json names = Json::array();
    for (const auto& p : *plugins)
        if (auto n = Arguments{p}.text("plugin_name")) names.push_back(*n);
    return namesOf(&names);
}

Part volumeOrPanPreview(const Arguments& a) {
    const Json* tracks = a.objects("tracks");
    // An empty "tracks" array falls through to the single-track arguments below.
    if (tracks && !tracks->empty()) {
        std::vector<std::string> parts;
        // Only the first two entries are looked at. One without a name is skipped and no later
        // entry takes its place.
        for (std::size_t i = 0; i < tracks->size() && i < 2; ++i) {
            Arguments t{(*tracks)[i]};
            auto name = t.text("track_name");
            if (!name) continue;
            auto value = t.text("value");
            parts.push_back(value ? *name + " \u2192 " + *value : *name);
        }
        auto out = text::join(parts, ", ");
        // The rest is counted from the whole array, so three entries end in " +1".
        if (tracks->size() > 2) out += " +" + std::to_string(tracks->size() - 2);
        return out;
    }
    auto name = a.text("track_name");
    if (!name) return std::nullopt;
    auto value = a.text("value");
    return value ? *name + " \u2192 " + *value : *name;
}

Part durationText(const Json* v) {
    auto seconds = v ? json::finiteNumber(*v) : std::nullopt;
    if (!seconds) return std::nullopt;
    // Truncation goes towards zero and shows whole seconds: 12.9 becomes "12s".
    double whole = std::trunc(*seconds);
    // Beyond what a 64-bit count of seconds holds there is no sensible figure to show.
    if (whole >= 9.2e18 || whole <= -9.2e18) return std::nullopt;
    return std::to_string(static_cast<long long>(whole)) + "s";
}

}  // namespace

// Copies the call's identity and raw argument text and works out the title once; fields not set
// here keep their defaults. The arguments stay unparsed until argumentPreview needs them.
ToolCallInfo ToolCallInfo::started(const AgentToolCall& call, std::int64_t roundIndex) {
    ToolCallInfo info;
    info.id = call.callID;
    info.toolName = call.name;
    info.displayName = displayNameFor(call.name);
    info.arguments = call.argumentsJSON;
    info.roundIndex = roundIndex;
    return info;
}

std::string ToolCallInfo::displayNameFor(const std::string& toolName) {
    if (auto it = titles().find(toolName); it != titles().end()) return it->second;
    std::vector<std::string> words;
    for (const auto& piece : text::split(toolName, "_")) {
        // Leading, trailing or doubled underscores leave empty pieces, which would otherwise put
        // extra spaces in the title.
        if (piece.empty()) continue;
        auto first = text::prefixCharacters(piece, 1);
        // The rest starts after the byte length of the original first character, because its
        // upper-case form may have another length. An unlisted "freeze_track" becomes "Freeze
        // Track".
        words.push_back(text::uppercase(first) + piece.substr(first.size()));
    }
    return text::join(words, " ");
}

std::string ToolCallInfo::icon(const std::string& toolName) {
    if (auto it = symbols().find(toolName); it != symbols().end()) return it->second;
    return "gearshape";
}

// Parses the argument text on each call and picks the fields that matter for this tool. Tools with
// a branch of their own return from it even when it finds nothing; the others reach the general
// fallback at the end.
std::optional<std::string> ToolCallInfo::argumentPreview() const {
    auto parsed = json::parse(arguments);
    // Malformed or non-object arguments simply yield no preview.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Arguments a{*parsed};
    auto track = a.text("track_name");
    auto plugin = a.text("plugin_name");
    auto parameter = a.text("parameter_name");
    auto value = a.text("value");
    auto action = a.text("action");
    const std::string& t = toolName;

    if (t == "set_plugin_bypass") {
        // The batch form "plugins" wins over a single "plugin_name", which is used when the batch
        // gives no names.
        auto plugins = pluginsOfBypass(a);
        return join({track, plugins ? plugins : plugin}, " > ");
    }
    if (t == "set_plugin_parameter") {
        // With both parameter and value present the plug-in is left out to keep the line short, as
        // in "Bass > Threshold → -20 dB". If either is missing, track and plug-in are shown
        // instead.
        if (parameter && value) return track.value_or("") + " > " + *parameter + " \u2192 " + *value;
        return join({track, plugin}, " > ");
    }
    if (t == "set_plugin_parameters" || t == "get_plugin_parameters" || t == "set_plugin_sidechain")
        return join({track, plugin == "*" ? std::nullopt : plugin}, " > ");
    if (t == "set_track_volume" || t == "set_track_pan") return volumeOrPanPreview(a);
    if (t == "set_track_solo" || t == "set_track_mute" || t == "get_track_details" ||
        t == "get_arrangement") {
        // The list form wins over a single "track_name".
        auto names = a.names("track_names");
        return names ? names : track;
    }
    if (t == "listen_to_playback") {
        auto solo = a.text("solo_track");
        // An empty "solo_track" counts as none, and the listed tracks become the subject.
        Part subject = solo && !solo->empty() ? solo : a.names("tracks");
        // Either half can stand alone: "Bass · 8s", "Bass" or "8s".
        return join({subject, durationText(a.at("duration_seconds"))}, " \u00B7 ");
    }
    if (t == "analyze_audio") return a.names("tracks");
    if (t == "set_send_level") return join({track, a.text("bus_label")}, " > ");
    if (t == "rename_track") return join({a.text("current_name"), a.text("new_name")}, " \u2192 ");
    if (t == "set_track_output") return join({a.names("tracks"), a.text("output")}, " \u2192 ");
    if (t == "control_transport") {
        // Returning here keeps a track or plug-in name from standing in for a missing action.
        if (!action) return std::nullopt;
        if (*action == "play") return "Play";
        if (*action == "stop") return "Stop";
        if (*action == "go_to_beginning") return "Go to beginning";
        // An action without a wording of its own is shown as the model sent it.
        return action;
    }
    // The plug-in comes first here, as in "Compressor on Bass"; with one of them missing, the
    // other is shown alone.
    if (t == "add_plugin" || t == "remove_plugin") return join({plugin, track}, " on ");
    if (t == "remember") return a.text("note");
    // For tools without a branch the first field present is shown: track, then plug-in, then
    // action. "reorder_plugin" with both names therefore shows only the track.
    if (track) return track;
    if (plugin) return plugin;
    return action;
}

}  // namespace velmora
