#include "sim/demo/DemoAgent.hpp"

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include "base/Text.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora::sim {

using Json = nlohmann::json;

namespace {

// --- reading the request ------------------------------------------------------------------------

std::string lower(const std::string& s) {
    return text::lowercase(s);
}

bool has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Whether `word` stands in `s` as a whole word (letters and digits around it end it).
bool hasWord(const std::string& s, const std::string& word) {
    std::size_t at = 0;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    while ((at = s.find(word, at)) != std::string::npos) {
        const bool startOk = at == 0 || !isWordChar(s[at - 1]);
        const std::size_t end = at + word.size();
        const bool endOk = end >= s.size() || !isWordChar(s[end]);
        if (startOk && endOk) return true;
        at = end;
    }
    return false;
}

bool hasAny(const std::string& s, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return hasWord(s, w); });
}

std::string capitalised(std::string s) {
    bool start = true;
    for (auto& c : s) {
        if (start && std::isalpha(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = c == ' ' || c == '-';
    }
    return s;
}

// A message in another language than English: letters outside ASCII (typographic quotes and
// dashes aside), or more common words of other languages than of English.
bool looksNonEnglish(const std::string& message) {
    std::string plain = message;
    for (const char* mark : {"\u2019", "\u2018", "\u201C", "\u201D", "\u2013", "\u2014", "\u2026"})
        plain = text::replaceAll(plain, mark, "");
    std::size_t foreignLetters = 0;
    for (unsigned char c : plain)
        if (c >= 0x80) ++foreignLetters;
    if (foreignLetters > 0) return true;
    const std::string s = lower(plain);
    int english = 0, other = 0;
    for (const char* w :
         {"the",  "a",    "an",   "to",   "on",     "and",  "my",   "it",     "up",  "down",  "by",   "of",
          "is",   "what", "how",  "make", "set",    "put",  "turn", "please", "can", "you",   "back", "in",
          "from", "at",   "list", "show", "tracks", "mute", "solo", "pan",    "add", "remove"})
        if (hasWord(s, w)) ++english;
    for (const char* w : {"der",  "die",  "das",  "und",   "bitte",  "mach",  "lauter",  "leiser", "el",
                          "los",  "las",  "por",  "favor", "sube",   "baja",  "les",     "des",    "est",
                          "mets", "plus", "fort", "il",    "della",  "alza",  "abbassa", "voce",   "stimme",
                          "spur", "und",  "y",    "pista", "mettre", "piste", "ist",     "nicht",  "wie"})
        if (hasWord(s, w)) ++other;
    return other > english;
}

// --- the tool outputs ---------------------------------------------------------------------------

const Json* lastOutput(const DemoAgent::Turn& turn, const std::string& name) {
    for (auto it = turn.outputs.rbegin(); it != turn.outputs.rend(); ++it)
        if (it->first == name) return &it->second;
    return nullptr;
}

std::string stringField(const Json& j, const char* key) {
    if (!j.is_object()) return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The tracks list_tracks returned, in order.
std::vector<std::string> trackNames(const DemoAgent::Turn& turn) {
    std::vector<std::string> names;
    if (const Json* out = lastOutput(turn, "list_tracks"); out && out->contains("tracks"))
        for (const auto& t : (*out)["tracks"])
            if (t.is_object() && t.contains("name") && t["name"].is_string())
                names.push_back(t["name"].get<std::string>());
    return names;
}

// A tool output's message for the user: its lines without the UNDO line the model keeps.
std::string userLines(const Json& output) {
    std::vector<std::string> kept;
    for (const auto& line : text::split(stringField(output, "message"), "\n"))
        if (!text::startsWith(text::trim(line), "UNDO:") && !text::trim(line).empty()) kept.push_back(line);
    return text::join(kept, "\n");
}

bool failed(const Json& output) {
    return stringField(output, "status") == "error";
}

// What one change tool reported, as the closing words say it.
std::string report(const Json& output) {
    std::string lines = userLines(output);
    if (lines.empty()) lines = stringField(output, "summary");
    if (failed(output)) return "That didn't go through: " + lines;
    return lines;
}

// --- tracks and plug-ins named in the message ---------------------------------------------------

struct Found {
    std::string name;
    std::size_t at = 0;  // where the message names it
};

// The tracks the message names, in the order it names them: whole names first, then the usual
// short ways of saying them ("the vocal", "the verb").
std::vector<Found> findTracks(const std::string& message, const std::vector<std::string>& names) {
    const std::string s = lower(message);
    std::vector<Found> found;
    std::set<std::string> taken;
    std::vector<std::string> byLength = names;
    std::sort(byLength.begin(), byLength.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string rest = s;
    for (const auto& name : byLength) {
        const std::string n = lower(name);
        if (n.empty() || !hasWord(rest, n)) continue;
        const auto at = rest.find(n);
        found.push_back({name, at});
        taken.insert(name);
        rest.replace(at, n.size(), std::string(n.size(), ' '));  // "lead vox" does not also name "vox"
    }
    auto alias = [&](std::initializer_list<const char*> words, std::initializer_list<const char*> parts) {
        for (const char* w : words) {
            if (!hasWord(rest, w)) continue;
            for (const char* part : parts)
                for (const auto& name : names)
                    if (!taken.count(name) && has(lower(name), part)) {
                        found.push_back({name, rest.find(w)});
                        taken.insert(name);
                        return;
                    }
        }
    };
    alias({"lead vocal", "lead vox", "vocal", "vocals", "vox", "voice", "singer"},
          {"lead vox", "lead", "vox", "vocal"});
    alias({"backing", "backings", "bvs", "harmonies"}, {"backing"});
    alias({"reverb", "verb"}, {"verb"});
    alias({"drum", "drums"}, {"drum"});
    alias({"piano", "synth", "keyboard"}, {"keys"});
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    return found;
}

bool namesTheMix(const std::string& s) {
    return hasAny(s, {"mix", "master", "everything", "whole song", "song", "stereo out", "full mix"});
}

// Plug-ins by the names people use for them.
struct PluginWord {
    std::string plugin;
    std::vector<std::string> words;
};
const std::vector<PluginWord>& pluginWords() {
    static const std::vector<PluginWord> words = {
        {"Compressor", {"compressor", "comp", "compression"}},
        {"Channel EQ", {"channel eq", "equaliser", "equalizer", "eq"}},
        {"DeEsser 2", {"de-esser", "deesser", "de esser"}},
        {"SpaceVerb", {"spaceverb", "space verb", "reverb plugin"}},
        {"Noise Gate", {"noise gate", "gate"}},
        {"Stereo Delay", {"stereo delay", "delay"}},
        {"Limiter", {"limiter"}},
    };
    return words;
}

struct FoundPlugin {
    std::string plugin;
    std::size_t at = 0;
    std::size_t length = 0;
};

std::optional<FoundPlugin> findPlugin(const std::string& s) {
    std::optional<FoundPlugin> best;
    for (const auto& p : pluginWords())
        for (const auto& w : p.words)
            if (hasWord(s, w)) {
                auto at = s.find(w);
                if (!best || at < best->at) best = FoundPlugin{p.plugin, at, w.size()};
            }
    return best;
}

std::optional<double> number(const std::string& text) {
    try {
        std::size_t used = 0;
        double v = std::stod(text, &used);
        return used > 0 ? std::optional<double>(v) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::string formatDb(double db) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f dB", db);
    return buffer;
}

// --- the UNDO lines and earlier calls in the thread ---------------------------------------------

// "UNDO: remove_plugin track_name "Bass" plugin_index 1" → the call it describes.
std::optional<DemoAgent::Call> parseUndo(const std::string& line) {
    auto at = line.find("UNDO:");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = text::trim(line.substr(at + 5));
    auto space = rest.find(' ');
    DemoAgent::Call call;
    call.name = rest.substr(0, space);
    if (call.name.empty()) return std::nullopt;
    std::size_t i = space == std::string::npos ? rest.size() : space;
    auto skip = [&] {
        while (i < rest.size() && rest[i] == ' ') ++i;
    };
    for (;;) {
        skip();
        if (i >= rest.size()) break;
        auto keyEnd = rest.find(' ', i);
        if (keyEnd == std::string::npos) return std::nullopt;
        std::string key = rest.substr(i, keyEnd - i);
        i = keyEnd;
        skip();
        std::size_t start = i;
        if (i < rest.size() && (rest[i] == '"' || rest[i] == '[' || rest[i] == '{')) {
            const char open = rest[i];
            const char close = open == '"' ? '"' : (open == '[' ? ']' : '}');
            int depth = 0;
            bool inString = false;
            for (; i < rest.size(); ++i) {
                char c = rest[i];
                if (inString) {
                    if (c == '\\') {
                        ++i;
                    } else if (c == '"') {
                        inString = false;
                        if (open == '"') {
                            ++i;
                            break;
                        }
                    }
                    continue;
                }
                if (c == '"') {
                    inString = true;
                    if (i == start && open == '"') continue;
                } else if (c == open) {
                    ++depth;
                } else if (c == close && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else {
            while (i < rest.size() && rest[i] != ' ') ++i;
        }
        auto value = Json::parse(rest.substr(start, i - start), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        call.arguments[key] = value;
    }
    return call;
}

// An earlier tool call as the thread's history shows it: "[tool ok] name | args: {...} | result: ...".
struct PastCall {
    bool ok = false;
    std::string name;
    Json arguments;
    std::string result;
};
std::optional<PastCall> parsePastCall(const std::string& item) {
    if (!text::startsWith(item, "[tool ")) return std::nullopt;
    PastCall call;
    call.ok = text::startsWith(item, "[tool ok]");
    auto nameStart = item.find(']') + 2;
    auto nameEnd = item.find(" | ", nameStart);
    call.name =
        item.substr(nameStart, nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart);
    if (auto a = item.find(" | args: "); a != std::string::npos) {
        auto end = item.find(" | result: ", a);
        auto args = Json::parse(
            item.substr(a + 9, end == std::string::npos ? std::string::npos : end - a - 9), nullptr, false);
        if (!args.is_discarded()) call.arguments = args;
    }
    if (auto r = item.find(" | result: "); r != std::string::npos) call.result = item.substr(r + 11);
    return call;
}

bool isChangeTool(const std::string& name) {
    return text::startsWith(name, "set_") || name == "add_plugin" || name == "remove_plugin" ||
           name == "reorder_plugin" || name == "rename_track";
}

// --- the turns ----------------------------------------------------------------------------------

using Step = DemoAgent::Step;
using Call = DemoAgent::Call;
using Turn = DemoAgent::Turn;

Step calls(std::vector<Call> c) {
    return Step{std::move(c), "", nullptr};
}
Step say(std::string prose, Json extra = nullptr) {
    return Step{{}, std::move(prose), std::move(extra)};
}

Step listTracksFirst() {
    return calls({{"list_tracks", Json::object()}});
}

Step whichTrack(const Turn& turn) {
    auto names = trackNames(turn);
    return say("I couldn't tell which track you mean. The tracks in this song are: " +
               text::join(names, ", ") + ".");
}

// The closing words of a turn that made one change.
Step afterChange(const Turn& turn, const std::string& tool) {
    const Json* out = lastOutput(turn, tool);
    if (!out) return say("Nothing came back from Logic for that change.");
    std::string words = report(*out);
    if (!failed(*out)) words += "\n\nSay \u201Cput it back\u201D to undo it.";
    return say(words);
}

Step listOrDescribe(Turn& turn, bool describe) {
    const Json* list = lastOutput(turn, "list_tracks");
    if (!list) return listTracksFirst();
    std::vector<std::string> names, muted, folders;
    for (const auto& t : (*list)["tracks"]) {
        names.push_back(t.value("name", ""));
        if (t.value("isMuted", false)) muted.push_back(t.value("name", ""));
        if (t.value("isFolder", false)) folders.push_back(t.value("name", ""));
    }
    if (!describe) {
        std::string prose = std::to_string(names.size()) + " tracks: " + text::join(names, ", ") + ".";
        if (!folders.empty()) prose += " Folders: " + text::join(folders, ", ") + ".";
        prose += muted.empty() ? " None is muted." : " Muted: " + text::join(muted, ", ") + ".";
        return say(prose);
    }
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) {
        Json wanted = Json::array();
        for (const auto& t : (*list)["tracks"])
            if (!t.value("isFolder", false)) wanted.push_back(t.value("name", ""));
        return calls({{"get_track_details", {{"track_names", wanted}}}});
    }
    std::vector<std::string> lines;
    if (details->contains("tracks") && (*details)["tracks"].is_array()) {
        for (const auto& d : (*details)["tracks"]) {
            std::string line = "- " + stringField(d, "trackName");
            if (auto v = stringField(d, "volumeDisplay"); !v.empty()) line += ": volume " + v;
            if (auto p = stringField(d, "pan"); !p.empty()) line += ", pan " + p;
            std::vector<std::string> plugins;
            if (d.contains("plugins"))
                for (const auto& p : d["plugins"])
                    plugins.push_back(p.value("name", "") +
                                      (p.value("isBypassed", false) ? " (bypassed)" : ""));
            line += plugins.empty() ? ", no plug-ins" : ", plug-ins: " + text::join(plugins, ", ");
            if (d.contains("sends") && d["sends"].is_array() && !d["sends"].empty()) {
                std::vector<std::string> sends;
                for (const auto& s : d["sends"])
                    sends.push_back(s.is_string() ? s.get<std::string>() : s.dump());
                line += ", sends: " + text::join(sends, ", ");
            }
            lines.push_back(line);
        }
    }
    if (lines.empty()) return say(report(*details));
    return say("Here is the song, track by track:\n" + text::join(lines, "\n"));
}

std::optional<std::string> panValue(const std::string& s) {
    if (hasAny(s, {"center", "centre", "middle"})) return std::string("C");
    if (has(s, "hard left")) return std::string("L64");
    if (has(s, "hard right")) return std::string("R63");
    std::smatch m;
    static const std::regex sideFirst(R"((left|right|\bl|\br)\s*(\d+))");
    static const std::regex numberFirst(R"((\d+)\s*%?\s*(left|right|l\b|r\b))");
    if (std::regex_search(s, m, sideFirst)) return std::string(m[1].str()[0] == 'l' ? "L" : "R") + m[2].str();
    if (std::regex_search(s, m, numberFirst))
        return std::string(m[2].str()[0] == 'l' ? "L" : "R") + m[1].str();
    if (hasWord(s, "left")) return std::string("L32");
    if (hasWord(s, "right")) return std::string("R32");
    return std::nullopt;
}

Step volume(Turn& turn) {
    const std::string s = lower(turn.ask.message);
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, "set_track_volume")) return afterChange(turn, "set_track_volume");

    std::smatch m;
    static const std::regex absolute(R"((?:to|at)\s+([-+]?\d+(?:\.\d+)?)\s*db)");
    static const std::regex amount(R"(([-+]?\d+(?:\.\d+)?)\s*db)");
    auto entries = [&](const std::function<std::string(const std::string&)>& valueOf) {
        Json tracks = Json::array();
        for (const auto& f : found) tracks.push_back({{"track_name", f.name}, {"value", valueOf(f.name)}});
        return tracks;
    };
    if (std::regex_search(s, m, absolute) && !hasAny(s, {"by"})) {
        const std::string value = formatDb(*number(m[1].str()));
        return calls(
            {{"set_track_volume", {{"tracks", entries([&](const std::string&) { return value; })}}}});
    }
    // A move by some dB from where the fader stands: read it first.
    const bool down = hasAny(s, {"down", "quieter", "lower", "reduce", "decrease", "softer", "cut"});
    double delta = 3;
    if (std::regex_search(s, m, amount)) delta = std::fabs(*number(m[1].str()));
    if (down) delta = -delta;
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) {
        Json names = Json::array();
        for (const auto& f : found) names.push_back(f.name);
        return calls({{"get_track_details", {{"track_names", names}}}});
    }
    std::map<std::string, double> now;
    if (details->contains("tracks"))
        for (const auto& d : (*details)["tracks"])
            if (d.contains("volumeDb") && d["volumeDb"].is_number())
                now[lower(stringField(d, "trackName"))] = d["volumeDb"].get<double>();
    std::vector<std::string> unread;
    for (const auto& f : found)
        if (!now.count(lower(f.name))) unread.push_back(f.name);
    if (!unread.empty())
        return say("I couldn't read the fader of " + text::join(unread, ", ") + ", so I left it alone. " +
                   report(*details));
    return calls({{"set_track_volume", {{"tracks", entries([&](const std::string& name) {
                                             return formatDb(std::round((now[lower(name)] + delta) * 10) /
                                                             10);
                                         })}}}});
}

Step pan(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, "set_track_pan")) return afterChange(turn, "set_track_pan");
    auto value = panValue(lower(turn.ask.message));
    if (!value)
        return say(
            "Where should it sit? Say for example \u201Cpan the keys left 30\u201D or \u201Cpan the bass "
            "center\u201D.");
    Json tracks = Json::array();
    for (const auto& f : found) tracks.push_back({{"track_name", f.name}, {"value", *value}});
    return calls({{"set_track_pan", {{"tracks", tracks}}}});
}

Step toggle(Turn& turn, const std::string& tool, bool enabled) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, tool)) return afterChange(turn, tool);
    Json names = Json::array();
    for (const auto& f : found) names.push_back(f.name);
    return calls({{tool, {{"enabled", enabled}, {"track_names", names}}}});
}

// "rename the keys to Piano": the track named before the last " to ", the new name after it as
// typed (quotes dropped).
Step rename(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    const std::string& message = turn.ask.message;
    const auto cut = lower(message).rfind(" to ");
    const std::string before = cut == std::string::npos ? message : message.substr(0, cut);
    std::string wanted = cut == std::string::npos ? "" : text::trim(message.substr(cut + 4));
    for (const char* mark : {"\"", "\u201C", "\u201D", "'"}) wanted = text::replaceAll(wanted, mark, "");
    wanted = text::trim(wanted);
    auto found = findTracks(before, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, "rename_track")) return afterChange(turn, "rename_track");
    if (wanted.empty())
        return say("What should it be called? Say for example \u201Crename the keys to Piano\u201D.");
    return calls({{"rename_track", {{"current_name", found.front().name}, {"new_name", wanted}}}});
}

// The plug-in a request names after its verb ("add a limiter to the bass" → "Limiter").
std::string pluginAfterVerb(const std::string& message) {
    if (auto known = findPlugin(lower(message))) return known->plugin;
    static const std::regex named(
        R"((?:add|insert|put|load)\s+(?:an?\s+|the\s+)?(.+?)\s+(?:to|on|onto|in|into)\s)", std::regex::icase);
    std::smatch m;
    if (std::regex_search(message, m, named)) return capitalised(text::trim(m[1].str()));
    return "";
}

Step pluginOnTrack(Turn& turn, const std::string& tool,
                   const std::function<Json(const std::string&, const std::string&)>& args) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (const Json* out = lastOutput(turn, tool)) {
        if (tool == "remove_plugin" && stringField(*out, "guard") == "remove_needs_yes")
            return say(
                "Removing " + stringField(turn.memo, "plugin") + " from " + found.front().name +
                    " can't be undone: its settings go with it. Shall I remove it?",
                {{"options", Json::array({{{"label", "Yes, remove it"}}, {{"label", "No, keep it"}}})}});
        return afterChange(turn, tool);
    }
    const std::string plugin = tool == "add_plugin" ? pluginAfterVerb(turn.ask.message)
                                                    : (findPlugin(lower(turn.ask.message))
                                                           ? findPlugin(lower(turn.ask.message))->plugin
                                                           : std::string());
    if (plugin.empty())
        return say("Which plug-in? Say for example \u201Cbypass the compressor on the lead vox\u201D.");
    turn.memo["plugin"] = plugin;
    return calls({{tool, args(found.front().name, plugin)}});
}

Step parameter(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, "set_plugin_parameter")) return afterChange(turn, "set_plugin_parameter");
    const std::string s = lower(turn.ask.message);
    auto plugin = findPlugin(s);
    static const std::regex to(R"(\bto\s+(.+?)\s*[.!]?$)");
    std::smatch m;
    if (!plugin || !std::regex_search(s, m, to))
        return say(
            "Tell me the plug-in, the control and the value, for example \u201Cset the compressor threshold "
            "on the lead vox to -20 dB\u201D.");
    std::string value = text::trim(m[1].str());
    value = text::replaceAll(value, "db", "dB");
    value = text::replaceAll(value, "hz", "Hz");
    value = text::replaceAll(value, "khz", "kHz");
    // The control: the words after the plug-in's name, up to "on", "of", "for" or "to".
    std::string after = s.substr(plugin->at + plugin->length);
    static const std::regex control(R"(^\s*(?:'s\s+)?(.+?)\s+(?:on|of|for|to|in)\s)");
    std::string name;
    if (std::regex_search(after, m, control)) name = text::trim(m[1].str());
    if (name.empty() || findPlugin(name)) {
        // "set the threshold of the compressor …": the words after "set the".
        static const std::regex before(R"(\bset\s+(?:the\s+)?(.+?)\s+(?:on|of|for|in)\s)");
        if (std::regex_search(s, m, before)) name = text::trim(m[1].str());
    }
    if (name.empty()) return say("Which control of the " + plugin->plugin + "?");
    // A plug-in is read before it is written: its values now decide what the write changes.
    if (const Json* read = lastOutput(turn, "get_plugin_parameters"); !read) {
        return calls({{"get_plugin_parameters",
                       {{"track_name", found.front().name}, {"plugin_name", plugin->plugin}}}});
    } else if (failed(*read)) {
        return say("I couldn't read the " + plugin->plugin + " on " + found.front().name + ": " +
                   userLines(*read));
    }
    return calls({{"set_plugin_parameter",
                   {{"track_name", found.front().name},
                    {"plugin_name", plugin->plugin},
                    {"parameter_name", capitalised(name)},
                    {"value", value}}}});
}

Step send(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    if (lastOutput(turn, "set_send_level")) return afterChange(turn, "set_send_level");
    const std::string s = lower(turn.ask.message);
    auto found = findTracks(turn.ask.message, trackNames(turn));
    const auto toAt = s.find(" to ");
    std::optional<std::string> source, destination;
    for (const auto& f : found) {
        if (toAt != std::string::npos && f.at > toAt) {
            if (!destination) destination = f.name;
        } else if (!source) {
            source = f.name;
        }
    }
    if (!source) return whichTrack(turn);
    std::smatch m;
    static const std::regex level(R"(([-+]?\d+(?:\.\d+)?)\s*db)");
    const double db = std::regex_search(s, m, level) ? *number(m[1].str()) : -12.0;
    static const std::regex bus(R"(\bbus\s*(\d+))");
    std::string busLabel;
    if (std::regex_search(s, m, bus)) busLabel = "Bus " + m[1].str();
    if (busLabel.empty()) {
        if (!destination)
            return say("Which bus? Say for example \u201Csend the keys to bus 1 at -12 dB\u201D.");
        const Json* details = lastOutput(turn, "get_track_details");
        if (!details) return calls({{"get_track_details", {{"track_names", Json::array({*destination})}}}});
        if (details->contains("tracks"))
            for (const auto& d : (*details)["tracks"]) {
                for (const char* key : {"inputBus", "input"})
                    if (auto input = stringField(d, key); busLabel.empty() && text::startsWith(input, "Bus "))
                        busLabel = input;
            }
        if (busLabel.empty())
            return say(*destination +
                       " doesn't take its input from a bus, so there's nothing to send it to.");
    }
    // The user asked for this routing: a send that is not there yet is made.
    return calls({{"set_send_level",
                   {{"track_name", *source}, {"bus_label", busLabel}, {"target_db", db}, {"create", true}}}});
}

Step move(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    if (lastOutput(turn, "reorder_plugin")) return afterChange(turn, "reorder_plugin");
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) return calls({{"get_track_details", {{"track_names", Json::array({found.front().name})}}}});
    std::vector<std::string> chain;
    if (details->contains("tracks"))
        for (const auto& d : (*details)["tracks"])
            if (lower(stringField(d, "trackName")) == lower(found.front().name) && d.contains("plugins"))
                for (const auto& p : d["plugins"]) chain.push_back(p.value("name", ""));
    const std::string s = lower(turn.ask.message);
    auto indexOf = [&](const std::string& plugin) -> std::optional<int> {
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (lower(chain[i]) == lower(plugin)) return static_cast<int>(i);
        return std::nullopt;
    };
    auto first = findPlugin(s);
    if (!first || !indexOf(first->plugin))
        return say("I didn't find that plug-in on " + found.front().name +
                   ". Its chain is: " + text::join(chain, ", ") + ".");
    const int from = *indexOf(first->plugin);
    std::optional<int> to;
    std::smatch m;
    static const std::regex slot(R"(\bslot\s*(\d+))");
    if (std::regex_search(s, m, slot)) {
        to = static_cast<int>(*number(m[1].str()));
    } else if (hasAny(s, {"first", "top", "start"})) {
        to = 0;
    } else if (hasAny(s, {"before", "after", "above", "below"})) {
        auto rest = s.substr(first->at + first->length);
        auto other = findPlugin(rest);
        if (other && indexOf(other->plugin)) {
            const int target = *indexOf(other->plugin);
            const bool beforeIt = hasAny(s, {"before", "above"});
            to = beforeIt ? (from > target ? target : target - 1) : (from > target ? target + 1 : target);
        }
    } else if (hasAny(s, {"last", "end", "bottom"})) {
        int last = static_cast<int>(chain.size()) - 1;
        while (last > 0 && has(lower(chain[static_cast<std::size_t>(last)]), "velmora")) --last;
        to = last;
    }
    if (!to)
        return say(
            "Where should it go? Say for example \u201Cmove the compressor on the lead vox before the "
            "eq\u201D.");
    return calls(
        {{"reorder_plugin", {{"track_name", found.front().name}, {"from_index", from}, {"to_index", *to}}}});
}

// The tracks a listen captured, as its "Audio captured for analyze_audio: A, B." line names them
// (a renamed output's note in brackets dropped).
std::vector<std::string> capturedTracks(const Json& listenOutput) {
    std::vector<std::string> names;
    const std::string summary = stringField(listenOutput, "summary");
    static const std::string lead = "Audio captured for analyze_audio: ";
    const auto at = summary.find(lead);
    if (at == std::string::npos) return names;
    const auto start = at + lead.size();
    const auto end = summary.find(". ", start);
    for (auto name : text::split(
             summary.substr(start, end == std::string::npos ? std::string::npos : end - start), ", ")) {
        if (auto note = name.find(" ("); note != std::string::npos) name = name.substr(0, note);
        name = text::trim(name);
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The ear's words from analyze_audio's text: each "== Track ==" heading with its "[Audio]" line.
std::vector<std::string> heardLines(const Json& analyzeOutput) {
    std::vector<std::string> lines;
    std::string track;
    for (const auto& raw : text::split(stringField(analyzeOutput, "text"), "\n")) {
        const std::string line = text::trim(raw);
        if (text::startsWith(line, "== ") && line.size() > 6 && line.substr(line.size() - 3) == " ==" &&
            line.find("==", 3) == line.size() - 2) {
            track = line.substr(3, line.size() - 6);
        } else if (text::startsWith(line, "[Audio] ")) {
            lines.push_back((track.empty() ? "" : track + ": ") + line.substr(8));
        } else if (!track.empty() && text::startsWith(line, "[") && !text::startsWith(line, "[DSP]") &&
                   !text::startsWith(line, "[Spectrum]") && !text::startsWith(line, "[Timeline]") &&
                   !text::startsWith(line, "[Identity]")) {
            lines.push_back(track + ": not analysed (" + line.substr(1, line.size() - 2) + ")");
        }
    }
    return lines;
}

// A listen is two rounds, as the model does it: capture the audio, then have the ear analyse what
// was captured; the closing words are the ear's description of each clip.
Step listen(Turn& turn) {
    const std::string s = lower(turn.ask.message);
    if (const Json* heard = lastOutput(turn, "analyze_audio")) {
        if (failed(*heard)) return say("I listened, but the analysis didn't come back: " + userLines(*heard));
        auto lines = heardLines(*heard);
        if (lines.empty()) return say("I listened, but the analysis had nothing to say about the clip.");
        return say("Here is what I heard:\n" + text::join(lines, "\n"));
    }
    if (const Json* out = lastOutput(turn, "listen_to_playback")) {
        if (failed(*out)) return say("I couldn't listen: " + userLines(*out));
        auto captured = capturedTracks(*out);
        // For the mix the output says it all; for named tracks, those of them that were heard.
        std::vector<std::string> chosen;
        const bool mix = namesTheMix(s) || !turn.memo.contains("tracks");
        for (const auto& name : captured) {
            const std::string n = lower(name);
            const bool output = n == "stereo out" || n == "master" || n == "output";
            bool named = false;
            if (turn.memo.contains("tracks"))
                for (const auto& t : turn.memo["tracks"]) named = named || lower(t.get<std::string>()) == n;
            if (mix ? output : named) chosen.push_back(name);
        }
        // Named tracks that were not captured are said so; the other tracks' clips (from this pass
        // or one before it) are not what the user asked about.
        if (chosen.empty() && !mix && !captured.empty()) {
            std::vector<std::string> named;
            for (const auto& t : turn.memo["tracks"]) named.push_back(t.get<std::string>());
            return say("I listened, but nothing came through from " + text::join(named, " or ") +
                       ", so there is nothing of it to analyse.");
        }
        if (chosen.empty()) chosen = captured;
        if (chosen.empty()) {
            std::string words = stringField(*out, "summary");
            if (words.empty()) words = out->dump();
            return say("I listened, but no audio came through: " + words);
        }
        Json args = {{"tracks", chosen}};
        return calls({{"analyze_audio", args}});
    }
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    // From the playhead: the demo song has audio wherever it is parked.
    Json args = {{"duration_seconds", 4}, {"start_bar", 0}};
    if (!found.empty() && !namesTheMix(s)) {
        Json names = Json::array();
        for (const auto& f : found) names.push_back(f.name);
        args["tracks"] = names;
        turn.memo["tracks"] = names;
    }
    return calls({{"listen_to_playback", args}});
}

Step putItBack(Turn& turn) {
    if (!turn.memo.contains("undo")) {
        // The newest change of the thread that left an UNDO line, or whose opposite is plain.
        for (auto it = turn.ask.historyTexts.rbegin(); it != turn.ask.historyTexts.rend(); ++it) {
            auto past = parsePastCall(*it);
            if (!past) continue;
            if (past->name == "respond" || !past->ok) continue;
            std::optional<Call> undo;
            for (const auto& line : text::split(text::replaceAll(past->result, "\\n", "\n"), "\n"))
                if (auto u = parseUndo(line)) undo = u;
            if (!undo && has(*it, "UNDO:")) undo = parseUndo(it->substr(it->find("UNDO:")));
            if (!undo && (past->name == "set_track_mute" || past->name == "set_track_solo") &&
                past->arguments.contains("enabled")) {
                Json args = past->arguments;
                args["enabled"] = !past->arguments.value("enabled", false);
                undo = Call{past->name, args};
            }
            // An addition is undone by removing what was added; a move by moving it back.
            if (!undo && past->name == "add_plugin" && past->arguments.is_object())
                undo = Call{"remove_plugin",
                            {{"track_name", past->arguments.value("track_name", "")},
                             {"plugin_name", past->arguments.value("plugin_name", "")}}};
            if (!undo && past->name == "reorder_plugin" && past->arguments.is_object()) {
                Json args = past->arguments;
                args["from_index"] = past->arguments.value("to_index", Json());
                args["to_index"] = past->arguments.value("from_index", Json());
                undo = Call{"reorder_plugin", args};
            }
            if (!undo && past->name == "set_plugin_bypass" && past->arguments.is_object()) {
                Json args = past->arguments;
                args["bypassed"] = !past->arguments.value("bypassed", true);
                undo = Call{past->name, args};
            }
            if (!undo && (past->name == "set_track_volume" || past->name == "set_track_pan")) {
                // "Bass volume: -4.0 dB → -8.0 dB": the value before the arrow.
                static const std::regex change(R"(^(.+?) (?:volume|pan): (.+?) \xE2\x86\x92 )");
                std::smatch m;
                Json tracks = Json::array();
                for (const auto& line : text::split(past->result, "\n"))
                    if (std::regex_search(line, m, change))
                        tracks.push_back(
                            {{"track_name", text::trim(m[1].str())}, {"value", text::trim(m[2].str())}});
                if (!tracks.empty()) undo = Call{past->name, {{"tracks", tracks}}};
            }
            // Asking to put it back is the user's yes to the removal that undoes an addition.
            if (undo && undo->name == "remove_plugin") undo->arguments["user_confirmed"] = true;
            if (undo) {
                turn.memo["undo"] = {{"name", undo->name}, {"arguments", undo->arguments}};
                break;
            }
            if (isChangeTool(past->name)) break;  // the last change has no way back
        }
        if (!turn.memo.contains("undo")) return say("I have no change of mine to put back in this chat.");
        return calls({{turn.memo["undo"]["name"].get<std::string>(), turn.memo["undo"]["arguments"]}});
    }
    const std::string tool = turn.memo["undo"]["name"].get<std::string>();
    const Json* out = lastOutput(turn, tool);
    if (!out) return say("Nothing came back from Logic for that.");
    if (tool == "remove_plugin" && stringField(*out, "guard") == "remove_needs_yes") {
        const Json& args = turn.memo["undo"]["arguments"];
        return say("Putting it back means removing " + stringField(args, "plugin_name") + " from " +
                       stringField(args, "track_name") +
                       ", and a removal can't be undone. Shall I remove it?",
                   {{"options", Json::array({{{"label", "Yes, remove it"}}, {{"label", "No, keep it"}}})}});
    }
    if (failed(*out)) return say("I couldn't put it back: " + userLines(*out));
    return say("Put back. " + userLines(*out));
}

// The track of the brighter plan the agent proposed last, while nothing has been changed since.
std::optional<std::string> proposedPlanTrack(const Turn& turn) {
    static const std::string opening = "Here's how I'd make ";
    for (auto it = turn.ask.historyTexts.rbegin(); it != turn.ask.historyTexts.rend(); ++it) {
        if (auto past = parsePastCall(*it); past && past->ok && past->name.rfind("set_", 0) == 0)
            return std::nullopt;
        if (it->rfind(opening, 0) != 0) continue;
        const auto end = it->find(" brighter.", opening.size());
        if (end == std::string::npos) return std::nullopt;
        return it->substr(opening.size(), end - opening.size());
    }
    return std::nullopt;
}

// The plan's first move: the top band of the track's Channel EQ goes up 3 dB, read before it is written.
Step carryOutPlan(Turn& turn, const std::string& track) {
    if (lastOutput(turn, "set_plugin_parameter")) return afterChange(turn, "set_plugin_parameter");
    if (const Json* read = lastOutput(turn, "get_plugin_parameters"); !read)
        return calls({{"get_plugin_parameters", {{"track_name", track}, {"plugin_name", "Channel EQ"}}}});
    else if (failed(*read))
        return say("I couldn't read the Channel EQ on " + track + ": " + userLines(*read));
    return calls({{"set_plugin_parameter",
                   {{"track_name", track},
                    {"plugin_name", "Channel EQ"},
                    {"parameter_name", "Band 3 Gain"},
                    {"value", "+3 dB"}}}});
}

Step confirmRemoval(Turn& turn) {
    if (turn.memo.contains("plan")) return carryOutPlan(turn, turn.memo["plan"].get<std::string>());
    if (!turn.memo.contains("removal")) {
        for (auto it = turn.ask.historyTexts.rbegin(); it != turn.ask.historyTexts.rend(); ++it) {
            auto past = parsePastCall(*it);
            if (!past || past->name != "remove_plugin") continue;
            if (past->ok) break;
            Json args = past->arguments.is_object() ? past->arguments : Json::object();
            args["user_confirmed"] = true;
            turn.memo["removal"] = args;
            break;
        }
        if (!turn.memo.contains("removal")) {
            if (auto track = proposedPlanTrack(turn)) {
                turn.memo["plan"] = *track;
                return carryOutPlan(turn, *track);
            }
            return say("There's nothing waiting for a yes. " + DemoAgent::helpText());
        }
        return calls({{"remove_plugin", turn.memo["removal"]}});
    }
    return afterChange(turn, "remove_plugin");
}

Step brighterPlan(Turn& turn) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto found = findTracks(turn.ask.message, trackNames(turn));
    if (found.empty()) return whichTrack(turn);
    const std::string track = found.front().name;
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) return calls({{"get_track_details", {{"track_names", Json::array({track})}}}});
    std::vector<std::string> chain;
    if (details->contains("tracks"))
        for (const auto& d : (*details)["tracks"])
            if (d.contains("plugins"))
                for (const auto& p : d["plugins"]) chain.push_back(p.value("name", ""));
    auto onChain = [&](const std::string& name) {
        return std::any_of(chain.begin(), chain.end(),
                           [&](const std::string& c) { return lower(c) == lower(name); });
    };
    Json moves = Json::array();
    moves.push_back({{"plugin", "Channel EQ"},
                     {"track", track},
                     {"change", onChain("Channel EQ") ? "Lift the top end on the Channel EQ already there"
                                                      : "Add a Channel EQ and lift the top end"},
                     {"why", "Brings the consonants and air forward"}});
    if (onChain("DeEsser 2"))
        moves.push_back({{"plugin", "DeEsser 2"},
                         {"track", track},
                         {"change", "Check the sibilance after the lift"},
                         {"why", "A brighter vocal gets sharper esses"}});
    moves.push_back({{"plugin", "Compressor"},
                     {"track", track},
                     {"change", "Leave the compressor as it is"},
                     {"why", "The level is not the problem"}});
    Json extra = {{"plan", {{"title", "Brighter " + track}, {"moves", moves}, {"state", "proposed"}}},
                  {"options",
                   Json::array({{{"label", "Do it"}}, {{"label", "Listen first"}}, {{"label", "Not now"}}})}};
    std::string prose = "Here's how I'd make " + track + " brighter. Its chain is " +
                        text::join(chain, ", ") + ". Shall I go ahead?";
    return say(prose, extra);
}

}  // namespace

std::string DemoAgent::helpText() {
    return "I'm the demo agent: I follow plain English requests on the simulated Logic. Try for example:\n"
           "- \u201Clist the tracks\u201D or \u201Cdescribe the tracks\u201D\n"
           "- \u201Cset the bass to -6 dB\u201D or \u201Cturn the keys up 3 dB\u201D\n"
           "- \u201Cpan the keys left 30\u201D, \u201Cmute the snare\u201D, \u201Csolo the lead vox\u201D\n"
           "- \u201Cadd a limiter to the bass\u201D, \u201Cbypass the compressor on the lead vox\u201D\n"
           "- \u201Cset the compressor threshold on the lead vox to -20 dB\u201D\n"
           "- \u201Cmove the compressor on the lead vox before the eq\u201D, \u201Cremove the de-esser from "
           "the lead vox\u201D\n"
           "- \u201Csend the keys to the vocal verb at -15 dB\u201D\n"
           "- \u201Crename the keys to Piano\u201D\n"
           "- \u201Clisten to the lead vox\u201D or \u201Clisten to the mix\u201D\n"
           "- \u201Cput it back\u201D to undo my last change, \u201Cmake my vocal brighter\u201D for a plan";
}

DemoAgent::Step DemoAgent::next(Turn& turn) {
    const std::string& message = turn.ask.message;
    const std::string s = lower(message);
    if (looksNonEnglish(message)) return say("The demo agent speaks English only. " + helpText());
    if (hasAny(s, {"rename"})) return rename(turn);
    if (hasAny(s, {"put it back", "undo", "revert", "undo that", "go back"}) || has(s, "put it back"))
        return putItBack(turn);
    if (text::startsWith(s, "yes") || text::startsWith(s, "do it") || hasAny(s, {"yes remove it", "confirm"}))
        return confirmRemoval(turn);
    if (hasAny(s, {"brighter", "brighten", "more air", "duller", "darker"})) return brighterPlan(turn);
    if (hasAny(s, {"listen", "analyse", "analyze", "hear"}) || has(s, "how does")) return listen(turn);
    if (hasAny(s, {"remove", "delete"}) || has(s, "take off") || has(s, "take the"))
        return pluginOnTrack(turn, "remove_plugin", [](const std::string& track, const std::string& plugin) {
            // The user's yes comes in a later turn; the first call only asks.
            return Json{{"track_name", track}, {"plugin_name", plugin}};
        });
    if (hasAny(s, {"move", "reorder"})) return move(turn);
    if (hasAny(s, {"unbypass", "un-bypass"}) || (hasAny(s, {"enable"}) && findPlugin(s)))
        return pluginOnTrack(
            turn, "set_plugin_bypass", [](const std::string& track, const std::string& plugin) {
                return Json{{"track_name", track}, {"plugin_name", plugin}, {"bypassed", false}};
            });
    if (hasAny(s, {"bypass"}))
        return pluginOnTrack(
            turn, "set_plugin_bypass", [](const std::string& track, const std::string& plugin) {
                return Json{{"track_name", track}, {"plugin_name", plugin}, {"bypassed", true}};
            });
    if (hasAny(s, {"add", "insert", "load"}))
        return pluginOnTrack(turn, "add_plugin", [](const std::string& track, const std::string& plugin) {
            return Json{{"track_name", track}, {"plugin_name", plugin}};
        });
    if (hasAny(s, {"send"})) return send(turn);
    if (findPlugin(s) && hasAny(s, {"set", "change", "put"}) && has(s, " to ")) return parameter(turn);
    if (hasAny(s, {"pan", "panned"})) return pan(turn);
    if (hasAny(s, {"unmute"})) return toggle(turn, "set_track_mute", false);
    if (hasAny(s, {"mute"})) return toggle(turn, "set_track_mute", true);
    if (hasAny(s, {"unsolo"})) return toggle(turn, "set_track_solo", false);
    if (hasAny(s, {"solo"})) return toggle(turn, "set_track_solo", true);
    if (hasAny(s, {"volume", "fader", "louder", "quieter", "level", "db", "softer"}) ||
        ((hasAny(s, {"turn", "bring", "set"})) && hasAny(s, {"up", "down", "to"})))
        return volume(turn);
    if (hasAny(s, {"describe", "details"})) return listOrDescribe(turn, true);
    if (hasAny(s, {"list", "tracks", "what's", "whats", "show"})) return listOrDescribe(turn, false);
    return say("I didn't follow that. " + helpText());
}

std::optional<DemoAgent::Ask> DemoAgent::readAsk(const Json& body) {
    if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) return std::nullopt;
    const Json& input = body["input"];
    Ask ask;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (input[i].is_object() && input[i].value("role", "") == "user") last = i;
    if (!last) return std::nullopt;
    auto firstText = [](const Json& item) -> std::string {
        if (!item.contains("content") || !item["content"].is_array()) return "";
        for (const auto& part : item["content"])
            if (part.is_object() && part.contains("text") && part["text"].is_string()) return part["text"];
        return "";
    };
    ask.message = firstText(input[*last]);
    // An analysis snapshot the composer attached comes after a blank line.
    if (auto cut = ask.message.find("\n\n"); cut != std::string::npos)
        ask.message = ask.message.substr(0, cut);
    ask.message = text::trim(ask.message);
    for (std::size_t i = 0; i < *last; ++i) ask.historyTexts.push_back(firstText(input[i]));
    return ask;
}

ScriptedReply DemoAgent::answer(Turn& turn, const std::string& responseId) {
    Step step = next(turn);
    ++turn.round;
    if (!step.calls.empty()) {
        std::vector<StandInBackend::FunctionCall> out;
        for (auto& call : step.calls) {
            const std::string id = "demo-call-" + std::to_string(turn.nextCall++);
            turn.callNames[id] = call.name;
            out.push_back({id, call.name, call.arguments});
        }
        turns_[responseId] = turn;
        return StandInBackend::functionCalls(responseId, out);
    }
    Json args = {{"prose", step.prose}};
    if (step.extra.is_object())
        for (const auto& [key, value] : step.extra.items()) args[key] = value;
    const std::string id = "demo-call-" + std::to_string(turn.nextCall++);
    turn.callNames[id] = "respond";
    turns_[responseId] = turn;
    return StandInBackend::functionCalls(responseId, {{id, "respond", args}});
}

ScriptedReply DemoAgent::reply(const RecordedRequest& request) {
    const Json body = request.json();
    std::lock_guard lock(mutex_);
    const std::string responseId = "resp-demo-" + std::to_string(nextResponse_++);
    const bool later =
        body.is_object() && body.contains("previous_response_id") && body["previous_response_id"].is_string();
    if (!later) {
        auto ask = readAsk(body);
        Turn turn;
        turn.ask = ask ? *ask : Ask{};
        return answer(turn, responseId);
    }
    auto it = turns_.find(body["previous_response_id"].get<std::string>());
    if (it == turns_.end()) return StandInBackend::message(responseId, helpText());
    Turn turn = it->second;
    turns_.erase(it);
    bool gotOutputs = false;
    if (body.contains("input") && body["input"].is_array())
        for (const auto& item : body["input"]) {
            if (!item.is_object() || item.value("type", "") != "function_call_output") continue;
            const std::string callId = item.value("call_id", "");
            auto name = turn.callNames.find(callId);
            if (name == turn.callNames.end()) continue;
            gotOutputs = true;
            auto parsed = Json::parse(item.value("output", ""), nullptr, false);
            turn.outputs.emplace_back(name->second,
                                      parsed.is_discarded() ? Json(item.value("output", "")) : parsed);
        }
    // A round without outputs (a nudge) or after a respond that was refused: say it again plainly.
    if (!gotOutputs || (!turn.outputs.empty() && turn.outputs.back().first == "respond")) {
        Step step = next(turn);
        const std::string prose = step.calls.empty() ? step.prose : helpText();
        const std::string id = "demo-call-" + std::to_string(turn.nextCall++);
        return StandInBackend::functionCalls(responseId, {{id, "respond", {{"prose", prose}}}});
    }
    return answer(turn, responseId);
}

std::string DemoAgent::describeMeasurements(const std::string& dsp) {
    // The measured summary is "label: value" items joined by middle dots, some with a note for the
    // model in brackets; the user gets the values, in plain words.
    std::vector<std::string> said;
    std::optional<double> flatness, crest;
    for (auto item : text::split(dsp, "\u00B7")) {
        item = text::trim(item);
        if (auto note = item.find(" ("); note != std::string::npos) item = text::trim(item.substr(0, note));
        const auto colon = item.find(": ");
        if (item.empty() || colon == std::string::npos) continue;
        const std::string label = item.substr(0, colon);
        std::string value = item.substr(colon + 2);
        if (label == "peaks") {
            if (text::startsWith(value, "none")) continue;
            std::vector<std::string> hz;
            for (const auto& peak : text::split(value, ", "))
                if (auto end = peak.find("Hz"); end != std::string::npos)
                    hz.push_back(peak.substr(0, end) + " Hz");
            if (!hz.empty()) said.push_back("strongest peaks at " + text::join(hz, ", "));
            continue;
        }
        if (label == "flatness") flatness = number(value);
        if (label == "crest") crest = number(value);
        if (label == "dynamics") value = value.substr(0, value.find(", "));
        said.push_back(label + " " + text::replaceAll(value, "dB", " dB"));
        if (said.size() >= 6) break;
    }
    if (said.empty()) return "No measurements came with this clip, so there is nothing to describe.";
    std::vector<std::string> character;
    if (flatness)
        character.push_back(*flatness < 0.1 ? "tonal" : *flatness > 0.4 ? "noisy" : "mixed in tone");
    if (crest)
        character.push_back(*crest < 6 ? "dense and steady" : *crest > 14 ? "punchy" : "moderately dynamic");
    std::string lead = text::join(character, ", ");
    if (!lead.empty()) {
        lead[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(lead[0])));
        lead += ". ";
    }
    return lead + "Measured: " + text::join(said, "; ") + ".";
}

ScriptedReply DemoAgent::audioReply(const RecordedRequest& request) {
    const Json body = request.json();
    std::vector<StandInBackend::AudioResult> results;
    if (body.is_object() && body.contains("items") && body["items"].is_array())
        for (const auto& item : body["items"]) {
            if (!item.is_object()) continue;
            const std::string track = item.value("track_name", "");
            const double duration = item.value("duration_seconds", 0.0);
            const std::string dsp =
                item.contains("dsp") && item["dsp"].is_string() ? item["dsp"].get<std::string>() : "";
            results.push_back({track, describeMeasurements(dsp), duration, std::nullopt});
        }
    return StandInBackend::audioResults(results, 0);
}

}  // namespace velmora::sim
