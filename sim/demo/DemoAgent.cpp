#include "sim/demo/DemoAgent.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "sim/demo/DemoRequest.hpp"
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

// A message in another language than English: letters outside ASCII (spaces, figures such as "½" and
// symbols such as typographic quotes, dashes, the minus sign and "∞" are no letters), or more common
// words of other languages than of English.
bool looksNonEnglish(const std::string& message) {
    const std::string plain = withPlainSpaces(message);
    for (const auto c : text::characterViews(plain))
        if (isForeignLetter(c)) return true;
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
    if (const Json* out = lastOutput(turn, "list_tracks");
        out && out->contains("tracks") && (*out)["tracks"].is_array())
        for (const auto& t : (*out)["tracks"])
            if (t.is_object() && t.contains("name") && t["name"].is_string())
                names.push_back(t["name"].get<std::string>());
    return names;
}

bool failed(const Json& output);

// Whether a line is written for the model: a column of a batch ("OK …", "FAIL …"), an undo line, an
// error kind or a count of writes.
bool forTheModel(const std::string& line) {
    const std::string t = text::trim(line);
    if (text::startsWith(t, "OK ") || text::startsWith(t, "FAIL") || text::startsWith(t, "UNDO:"))
        return true;
    const std::string l = lower(t);
    for (const char* mark : {"error_kind", "writes succeeded", "any track", "tell the user", "do not "})
        if (has(l, mark)) return true;
    return false;
}

// A level write's note that it stopped at the fader's top, in the user's words: " (clamped from +15.2 dB
// to fader max +6.0 dB; for more boost use add_plugin: Gain)" says "(it stopped at the fader's top,
// +6.0 dB)".
std::string withClampInUserWords(std::string line) {
    static const RE2 clamp(R"( \(clamped from [^()]* to fader max ([^;()]*)(?:;[^()]*)?\))");
    RE2::GlobalReplace(&line, clamp, " (it stopped at the fader's top, \\1)");
    return line;
}

bool failed(const Json& output) {
    return stringField(output, "status") == "error";
}

// The lines of a write's message that say a value moved, "<what>: <before> → <after>", each without
// the notes after it; the lines written for the model are left out.
std::vector<std::string> movedLines(const Json& output) {
    static const RE2 moved(R"(^([^:\n]{1,80}): ([^\n]{1,40}?) → ([^\n(|]{1,40}?)\.?(?: \(.*)?$)");
    std::vector<std::string> lines;
    for (const auto& raw : text::split(withClampInUserWords(stringField(output, "message")), "\n")) {
        const std::string line = text::trim(raw);
        std::string what, before, after;
        if (forTheModel(line) || !RE2::FullMatch(line, moved, &what, &before, &after)) continue;
        std::string said = what + ": " + text::trim(before) + " \u2192 " + text::trim(after);
        if (const auto stop = line.find(" (it stopped at the fader's top"); stop != std::string::npos)
            said += line.substr(stop);
        else if (text::endsWith(line, "."))
            said += ".";
        lines.push_back(said);
    }
    return lines;
}

// A chain as a write's output lists it ("updatedPlugins"), in words; empty when it lists none.
std::string updatedChain(const Json& output) {
    if (!output.contains("updatedPlugins") || !output["updatedPlugins"].is_array()) return "";
    std::vector<std::string> names;
    for (const auto& p : output["updatedPlugins"]) names.push_back(stringField(p, "name"));
    return names.empty() ? std::string("no plug-ins") : text::join(names, ", ");
}

std::vector<std::string> callTracks(const Json& args);
std::string landedWrites(const Json& output, const std::string& track, const std::string& plugin);

// What a change that went through did, in the user's words, from the call's arguments and the fields
// of its output; never the tool's own sentences.
std::string changeWords(const std::string& tool, const Json& args, const Json& output) {
    const std::string track = stringField(args, "track_name");
    const std::string plugin = stringField(args, "plugin_name");
    const std::string chain = updatedChain(output);
    const std::string chainNow = chain.empty() ? "" : " Its chain now reads " + chain + ".";
    if (tool == "set_track_mute" || tool == "set_track_solo") {
        const bool on = args.value("enabled", false);
        const std::string verb =
            tool == "set_track_mute" ? (on ? "Muted" : "Unmuted") : (on ? "Soloed" : "Unsoloed");
        std::vector<std::string> names;
        for (const auto& name : callTracks(args))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        return verb + " " + text::join(names, ", ") + ".";
    }
    if (tool == "add_plugin") return "Added " + plugin + " to " + track + "." + chainNow;
    if (tool == "remove_plugin") return "Removed " + plugin + " from " + track + ".";
    if (tool == "set_plugin_bypass")
        return "The " + plugin + " on " + track +
               (args.value("bypassed", true) ? " is bypassed now." : " is on again.");
    if (tool == "reorder_plugin")
        return "Moved " + (plugin.empty() ? std::string("the plug-in") : "the " + plugin) + " on " + track +
               "." + chainNow;
    if (tool == "rename_track") {
        const std::string now = stringField(output, "new_name");
        return "Renamed " + stringField(args, "current_name") + " to " +
               (now.empty() ? stringField(args, "new_name") : now) + ".";
    }
    if (tool == "set_plugin_parameters") return landedWrites(output, track, plugin);
    const auto lines = movedLines(output);
    if (!lines.empty()) return text::join(lines, "\n");
    return "Logic took the change.";
}

// The number a text begins with (blanks and a plus sign before it allowed), read with a point
// whatever the process's locale.
std::optional<double> number(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    if (at < text.size() && (text[at] == '+' || (text[at] == '-' && at > 0 && text[at - 1] == '+')))
        return std::nullopt;
    double v = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), v);
    if (error != std::errc()) return std::nullopt;
    return v;
}

std::string formatDb(double db) {
    return text::formatFixed(db, 1) + " dB";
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
    auto isKey = [](const std::string& key) {
        return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
        });
    };
    for (;;) {
        skip();
        if (i >= rest.size()) break;
        auto keyEnd = rest.find(' ', i);
        if (keyEnd == std::string::npos) break;
        std::string key = rest.substr(i, keyEnd - i);
        // The arguments end where plain words begin: the explanation after the call, or the next
        // line of a record that was flattened onto one line.
        if (!isKey(key)) break;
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
        if (value.is_discarded()) break;
        call.arguments[key] = value;
    }
    if (call.arguments.empty()) return std::nullopt;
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

// The records of earlier changes that no longer fit in the history come as one item whose lines
// read "- name {args} | result: message" (each record flattened onto its line), oldest first.
constexpr const char* kLedgerOpening = "[CHANGES YOU MADE EARLIER IN THIS CHAT";

std::optional<PastCall> parseLedgerLine(const std::string& line) {
    if (!text::startsWith(line, "- ")) return std::nullopt;
    PastCall call;
    call.ok = true;
    const auto nameEnd = line.find(' ', 2);
    call.name = line.substr(2, nameEnd == std::string::npos ? std::string::npos : nameEnd - 2);
    if (call.name.empty()) return std::nullopt;
    if (nameEnd == std::string::npos) return call;
    const auto resultAt = line.find(" | result: ", nameEnd);
    auto args = Json::parse(
        line.substr(nameEnd + 1, resultAt == std::string::npos ? std::string::npos : resultAt - nameEnd - 1),
        nullptr, false);
    if (!args.is_discarded()) call.arguments = args;
    if (resultAt != std::string::npos) call.result = line.substr(resultAt + 11);
    return call;
}

// The tool calls one item of the thread shows, in the order they were made: the item's own call, or
// the ledger's records of the older changes.
std::vector<PastCall> callsIn(const std::string& item) {
    std::vector<PastCall> out;
    if (text::startsWith(item, kLedgerOpening)) {
        for (const auto& line : text::split(item, "\n"))
            if (auto call = parseLedgerLine(line)) out.push_back(*call);
    } else if (auto call = parsePastCall(item)) {
        out.push_back(*call);
    }
    return out;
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

Step afterFailure(Turn& turn, const DemoChange& c, const std::string& tool, const std::string& control = "",
                  const std::string& plugin = "");

// The arguments of the call that makes a change, as far as the words of the change give them.
Json argumentsOf(const DemoChange& c) {
    using A = DemoChange::Action;
    Json args = {{"track_name", c.tracks.empty() ? std::string() : c.tracks.front()},
                 {"plugin_name", c.plugin}};
    args["track_names"] = c.tracks;
    args["enabled"] = c.action == A::mute || c.action == A::solo;
    args["bypassed"] = c.action == A::bypass;
    if (c.action == A::rename) {
        args["current_name"] = args["track_name"];
        args["new_name"] = c.newName;
    }
    return args;
}

// The closing words of a turn that made one change; a failed one, or one that went through only in
// part, is read again (see afterFailure).
Step afterChange(Turn& turn, const std::string& tool, const DemoChange* c = nullptr) {
    const Json* out = lastOutput(turn, tool);
    if (!out) return say("Nothing came back from Logic for that change.");
    if (c && (failed(*out) || stringField(*out, "status") == "partial"))
        return afterFailure(turn, *c, tool, c->control);
    if (failed(*out)) return say("That didn't go through, and Logic changed nothing I could name.");
    std::string words = changeWords(tool, c ? argumentsOf(*c) : Json::object(), *out);
    // A removal takes the plug-in's settings with it: there is no putting it back.
    if (tool != "remove_plugin") words += "\n\nSay \u201Cput it back\u201D to undo it.";
    return say(words);
}

std::optional<std::string> valueBefore(const std::string& result, const std::string& what);
std::optional<std::string> valueAfter(const std::string& result, const std::string& what);
std::optional<std::string> shownValue(const Json& read, const std::string& parameter);
bool sameValue(const std::string& a, const std::string& b);
std::string panNumber(const std::string& shown);

// Whether a tool's output says that Logic is gone.
bool logicGone(const Json& output) {
    if (stringField(output, "status") == "ok") return false;
    std::string words = stringField(output, "message") + " " + stringField(output, "error") + " " +
                        stringField(output, "summary");
    // A read of several tracks reports each track it could not read on its own.
    if (output.contains("failures") && output["failures"].is_array())
        for (const auto& f : output["failures"]) words += " " + stringField(f, "error");
    words = lower(words);
    return has(words, "not running") || has(words, "logic pro quit");
}

// The first output of a call in the turn (the read before a write), and the newest.
const Json* firstOutput(const Turn& turn, const std::string& name) {
    for (const auto& [called, output] : turn.outputs)
        if (called == name) return &output;
    return nullptr;
}

// The words every question about a removal ends with.
constexpr const char* kRemovalQuestion = "Shall I remove it?";

// What a change touches, in words: "the fader of Bass", "Threshold of the Compressor on Lead Vox".
std::string touched(const DemoChange& c, const std::string& control) {
    const std::string names = text::join(c.tracks, " and ");
    const std::string& track = c.tracks.front();
    using A = DemoChange::Action;
    switch (c.action) {
        case A::setLevel:
        case A::moveLevel:
            return "the fader of " + names;
        case A::pan:
            return "the pan of " + names;
        case A::mute:
        case A::unmute:
            return "the mute of " + names;
        case A::solo:
        case A::unsolo:
            return "the solo of " + names;
        case A::moveEqGain:
        case A::setControl:
            return control + " of the " + (c.action == A::moveEqGain ? std::string("Channel EQ") : c.plugin) +
                   " on " + track;
        case A::send:
            return "the send from " + track;
        case A::rename:
            return "the name of " + track;
        default:
            return "the " + c.plugin + " on " + track;
    }
}

// The read that shows again what a change touched.
Call reread(const DemoChange& c, const std::string& plugin) {
    using A = DemoChange::Action;
    if (c.action == A::setControl || c.action == A::moveEqGain)
        return {"get_plugin_parameters", {{"track_name", c.tracks.front()}, {"plugin_name", plugin}}};
    if (c.action == A::rename || c.action == A::mute || c.action == A::unmute || c.action == A::solo ||
        c.action == A::unsolo)
        return {"list_tracks", Json::object()};
    Json names = Json::array();
    for (const auto& name : c.tracks) names.push_back(name);
    return {"get_track_details", {{"track_names", names}}};
}

// What a read shows of what a change touched, one line per track it names (empty when it shows none).
std::vector<std::pair<std::string, std::string>> shownOf(const Json& read, const DemoChange& c,
                                                         const std::string& control) {
    std::vector<std::pair<std::string, std::string>> out;
    using A = DemoChange::Action;
    if (c.action == A::setControl || c.action == A::moveEqGain) {
        if (auto v = shownValue(read, control)) out.emplace_back(c.tracks.front(), *v);
        return out;
    }
    const Json none = Json::array();
    const Json& list = read.contains("tracks") && read["tracks"].is_array() ? read["tracks"] : none;
    if (c.action == A::rename) {
        bool old = false;
        for (const auto& t : list) old = old || stringField(t, "name") == c.tracks.front();
        bool renamed = false;
        for (const auto& t : list) renamed = renamed || stringField(t, "name") == c.newName;
        if (!list.empty())
            out.emplace_back(c.tracks.front(), renamed ? "is named " + c.newName
                                               : old   ? "is still named " + c.tracks.front()
                                                       : "is not in the track list");
        return out;
    }
    for (const auto& name : c.tracks)
        for (const auto& t : list) {
            const std::string trackName = stringField(t, t.contains("trackName") ? "trackName" : "name");
            if (lower(trackName) != lower(name)) continue;
            std::string shown;
            if (c.action == A::setLevel || c.action == A::moveLevel) {
                shown = stringField(t, "volumeDisplay");
            } else if (c.action == A::pan) {
                shown = stringField(t, "pan");
            } else if (c.action == A::mute || c.action == A::unmute) {
                if (t.contains("isMuted")) shown = t.value("isMuted", false) ? "muted" : "not muted";
            } else if (c.action == A::solo || c.action == A::unsolo) {
                if (t.contains("isSoloed")) shown = t.value("isSoloed", false) ? "soloed" : "not soloed";
            } else if (c.action == A::send) {
                if (t.contains("sendLevels") && t["sendLevels"].is_object())
                    for (const auto& [bus, level] : t["sendLevels"].items())
                        if (level.is_string())
                            shown += (shown.empty() ? "" : ", ") + bus + " at " + level.get<std::string>();
                if (shown.empty()) shown = "no send";
            } else if (t.contains("plugins") && t["plugins"].is_array()) {
                std::vector<std::string> chain;
                for (const auto& p : t["plugins"])
                    chain.push_back(p.value("name", "") +
                                    (p.value("isBypassed", false) ? " (bypassed)" : ""));
                shown = chain.empty() ? "no plug-ins" : text::join(chain, ", ");
            }
            if (!shown.empty()) out.emplace_back(name, shown);
        }
    return out;
}

// After a write Logic reported as failed: Logic is read again, and the reply says in plain words what
// the read shows (what landed and what did not), or that Logic quit and the control could not be read
// back. No line the tool wrote for the model reaches the user.
Step afterFailure(Turn& turn, const DemoChange& c, const std::string& tool, const std::string& control,
                  const std::string& plugin) {
    const Json* written = lastOutput(turn, tool);
    const std::string what = touched(c, control);
    const Call read = reread(c, plugin.empty() ? c.plugin : plugin);
    if (!turn.memo.contains("reread")) {
        turn.memo["reread"] = true;
        turn.memo["before"] = firstOutput(turn, read.name) ? *firstOutput(turn, read.name) : Json();
        return calls({read});
    }
    const Json* now = lastOutput(turn, read.name);
    // A read made after the write says what it left, whatever the write answered.
    const bool readBack = now && !failed(*now) && !logicGone(*now);
    if (!readBack && ((now && logicGone(*now)) || (written && logicGone(*written))))
        return say("Logic Pro quit while I was changing " + what + ". I couldn't read it back, so it may " +
                   "have changed. Open Logic again and I'll read the song afresh.");
    if (!now || failed(*now))
        return say("That didn't go through, and I couldn't read " + what + " back, so it may have changed.");
    const auto after = shownOf(*now, c, control);
    const auto before = turn.memo["before"].is_object() ? shownOf(turn.memo["before"], c, control)
                                                        : std::vector<std::pair<std::string, std::string>>{};
    std::vector<std::string> lines;
    for (const auto& [track, shown] : after) {
        std::optional<std::string> was;
        for (const auto& [t, v] : before)
            if (t == track) was = v;
        if (c.action == DemoChange::Action::rename) {
            lines.push_back(track + " " + shown + ".");
            continue;
        }
        DemoChange one = c;
        one.tracks = {track};
        using A = DemoChange::Action;
        const bool chain = c.action == A::addPlugin || c.action == A::removePlugin || c.action == A::bypass ||
                           c.action == A::unbypass || c.action == A::movePlugin;
        const std::string subject = chain ? track + "'s chain" : touched(one, control);
        if (was && *was == shown)
            lines.push_back(subject + " still reads " + shown + ": that change didn't land.");
        else
            lines.push_back(subject + (was ? " now reads " : " reads ") + shown + ".");
    }
    if (c.action == DemoChange::Action::removePlugin || c.action == DemoChange::Action::bypass ||
        c.action == DemoChange::Action::unbypass || c.action == DemoChange::Action::movePlugin) {
        bool there = false;
        for (const auto& [track, shown] : after) there = there || has(shown, c.plugin);
        if (!after.empty() && !there)
            lines.insert(lines.begin(), "There is no " + c.plugin + " on " + c.tracks.front() + ".");
    }
    if (lines.empty())
        return say("That didn't go through, and I couldn't read " + what + " back, so it may have changed.");
    return say("That didn't go through as asked. I read it again: " + text::join(lines, " "));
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
    if (lines.empty())
        return say(logicGone(*details) ? "Logic Pro isn't running, so I couldn't read the tracks."
                                       : "I couldn't read the tracks' details just now.");
    return say("Here is the song, track by track:\n" + text::join(lines, "\n"));
}

std::optional<std::string> valueAfter(const std::string& result, const std::string& what);
std::optional<std::string> shownValue(const Json& read, const std::string& parameter);

// The fader's range as the demo writes a level: up to +6 dB at the top; a level at or below -60 dB is
// silence, the fader's bottom (-∞), as the level write takes it.
constexpr double kFaderTop = 6.0;
constexpr double kFaderSilence = -60.0;

// The level the demo sends for one it wants, kept to the fader's range, and what to say when it stopped
// at an end.
struct SentLevel {
    std::string value;
    std::string stopped;  // the end of the fader it stopped at ("top", "bottom"); empty: the level as wanted
};
SentLevel levelFor(double wanted) {
    // The level as it is sent, to a tenth of a dB: "-59.96" is sent as "-60.0", which is silence.
    const double sent = std::round(wanted * 10) / 10;
    if (sent > kFaderTop) return {formatDb(kFaderTop), "top"};
    if (sent <= kFaderSilence) return {"-inf dB", "bottom"};
    return {formatDb(sent), ""};
}

// What a track read shows for a fader: its level, or that it stands at the bottom (-∞).
struct FaderNow {
    std::optional<double> db;
    bool bottom = false;
    std::string shown;
};
std::map<std::string, FaderNow> fadersRead(const Json& details) {
    std::map<std::string, FaderNow> now;
    if (!details.contains("tracks") || !details["tracks"].is_array()) return now;
    for (const auto& d : details["tracks"]) {
        FaderNow f;
        f.shown = stringField(d, "volumeDisplay");
        if (d.contains("volumeDb") && d["volumeDb"].is_number()) f.db = d["volumeDb"].get<double>();
        f.bottom = !f.db && (has(f.shown, "\u221E") || has(lower(f.shown), "inf"));
        if (f.db || f.bottom) now[lower(stringField(d, "trackName"))] = f;
    }
    return now;
}

// A pan position in the user's words: "-30" is "30 left", "+12" "12 right", "0" "center".
std::optional<std::string> panInWords(const std::string& shown) {
    const auto n = number(text::replaceAll(text::trim(shown), "\u2212", "-"));
    if (!n) return std::nullopt;
    if (*n == 0) return std::string("center");
    return text::formatNumber(std::fabs(*n)) + (*n < 0 ? " left" : " right");
}

constexpr const char* kPutBack = "\n\nSay \u201Cput it back\u201D to undo it.";

// Whether a write's line for one track shows no movement: "Kick volume: -0.2 dB → -0.2 dB".
bool stayed(const std::string& result, const std::string& what) {
    const auto before = valueBefore(result, what);
    const auto after = valueAfter(result, what);
    return before && after && sameValue(*before, *after);
}

// The closing words of a level write: what the Mixer shows now, and where a level stopped at an end of
// the fader (at the level it read back); the tracks at the bottom that a move down left alone. A track
// whose fader read back where it was says it stayed, and a write that moved nothing offers no put-back.
Step afterLevel(const Turn& turn, const DemoChange& c,
                const std::vector<std::pair<std::string, std::string>>& stopped,
                const std::vector<std::string>& atBottom, const std::vector<std::string>& already) {
    const Json* out = lastOutput(turn, "set_track_volume");
    if (!out) return say("Nothing came back from Logic for that change.");
    const std::string result = stringField(*out, "message");
    std::vector<std::string> lines, still;
    for (const auto& line : movedLines(*out)) {
        bool unmoved = false;
        for (const auto& name : c.tracks)
            if (text::startsWith(line, name + " volume: ") && stayed(result, name + " volume"))
                unmoved = true;
        if (!unmoved) lines.push_back(line);
    }
    bool moved = false;
    for (const auto& name : c.tracks) {
        if (std::find(atBottom.begin(), atBottom.end(), name) != atBottom.end()) continue;
        if (stayed(result, name + " volume")) {
            // A fader sent to an end it already stands at stayed for that reason, not for its step.
            const auto end =
                std::find_if(stopped.begin(), stopped.end(), [&](const auto& s) { return s.first == name; });
            const std::string at = *valueAfter(result, name + " volume");
            still.push_back(end != stopped.end()
                                ? name + "'s fader is already at its " + end->second + ", " + at + "."
                                : name + "'s fader stayed where it was, at " + at +
                                      ": it has no step that fine.");
        } else if (valueAfter(result, name + " volume")) {
            moved = true;
        }
    }
    std::string words = text::join(lines, "\n");
    for (const auto& [track, where] : stopped) {
        if (stayed(result, track + " volume")) continue;
        const auto now = valueAfter(result, track + " volume");
        words += "\n" + track + ": it stopped at the fader's " + where + (now ? ", " + *now : "") + ".";
    }
    for (const auto& line : still) words += (words.empty() ? "" : "\n") + line;
    for (const auto& line : already) words += (words.empty() ? "" : "\n") + line;
    for (const auto& track : atBottom)
        words += "\n" + track + " is already at the bottom of its fader (-\u221E dB).";
    words = text::trim(words);
    if (!moved && !still.empty()) return say(words);
    return say(words + kPutBack);
}

// A level set or moved: the faders are read first; a set sends the level asked for, a move each level
// from where it stands. Every level sent is kept to the fader's range; a fader already at the level asked
// for, or a move smaller than the fader's step, is not written.
Step volume(Turn& turn, const DemoChange& c) {
    if (const Json* out = lastOutput(turn, "set_track_volume"); out && failed(*out))
        return afterFailure(turn, c, "set_track_volume");
    std::vector<std::pair<std::string, std::string>> stopped;
    std::vector<std::string> atBottom;
    Json tracks = Json::array();
    const bool set = c.action == DemoChange::Action::setLevel;
    const Json* details = firstOutput(turn, "get_track_details");
    if (!details) {
        Json names = Json::array();
        for (const auto& name : c.tracks) names.push_back(name);
        return calls({{"get_track_details", {{"track_names", names}}}});
    }
    auto now = fadersRead(*details);
    std::vector<std::string> unread, bottomUp;
    for (const auto& name : c.tracks)
        if (!now.count(lower(name)))
            unread.push_back(name);
        else if (!set && now[lower(name)].bottom && c.db > 0)
            bottomUp.push_back(name);
    if (!unread.empty())
        return say("I couldn't read the fader of " + text::join(unread, ", ") + ", so I left it alone.");
    if (!bottomUp.empty())
        return say(text::join(bottomUp, ", ") + (bottomUp.size() > 1 ? " are" : " is") +
                   " at -\u221E dB, so there is no level to move up from. At what level should " +
                   (bottomUp.size() > 1 ? "they" : "it") + " sit? Say for example \u201Cset the " +
                   lower(bottomUp.front()) + " to -10 dB\u201D.");
    // A move of nothing, down from the bottom, or to where the fader already is: nothing to write.
    std::vector<std::string> already;
    for (const auto& name : c.tracks) {
        const FaderNow& f = now[lower(name)];
        if (set) {
            const SentLevel level = levelFor(c.db);
            const bool there = f.bottom ? level.value == "-inf dB"
                                        : level.value != "-inf dB" && sameValue(formatDb(*f.db), level.value);
            if (there) {
                already.push_back(name + " is already at " +
                                  (f.bottom ? std::string("-\u221E dB") : formatDb(*f.db)) + ".");
                continue;
            }
            tracks.push_back({{"track_name", name}, {"value", level.value}});
            // "-∞" asks for the bottom: the fader goes there, it does not stop there.
            if (!level.stopped.empty() && !std::isinf(c.db)) stopped.emplace_back(name, level.stopped);
        } else if (f.bottom) {
            atBottom.push_back(name);
        } else if (std::fabs(c.db) < 0.1 - 1e-9 ||
                   std::round(*f.db * 10) ==
                       std::round(std::clamp(*f.db + c.db, kFaderSilence, kFaderTop) * 10)) {
            // A move too small for the fader's step, or one an end of the fader leaves in place, is none.
            already.push_back(name + " is already at " + formatDb(*f.db) + ".");
        } else {
            const SentLevel level = levelFor(*f.db + c.db);
            tracks.push_back({{"track_name", name}, {"value", level.value}});
            if (!level.stopped.empty()) stopped.emplace_back(name, level.stopped);
        }
    }
    if (lastOutput(turn, "set_track_volume")) return afterLevel(turn, c, stopped, atBottom, already);
    if (tracks.empty()) {
        std::vector<std::string> words = already;
        for (const auto& name : atBottom)
            words.push_back(name + " is already at the bottom of its fader (-\u221E dB).");
        return say(text::join(words, " ") + " Nothing moved.");
    }
    return calls({{"set_track_volume", {{"tracks", tracks}}}});
}

// A pan: the knobs are read first; a knob already where it is asked to sit is not written.
Step pan(Turn& turn, const DemoChange& c) {
    if (const Json* out = lastOutput(turn, "set_track_pan")) {
        if (failed(*out)) return afterFailure(turn, c, "set_track_pan");
        // "Keys pan: -30 → 12 (raw 12)": said as "Keys panned 12 right."
        const std::string result = stringField(*out, "message");
        std::vector<std::string> said;
        bool moved = false;
        for (const auto& name : c.tracks) {
            const auto after = valueAfter(result, name + " pan");
            const auto words = after ? panInWords(*after) : std::nullopt;
            if (!words) {
                if (!turn.memo.contains("panAlready"))
                    return say(changeWords("set_track_pan", Json::object(), *out) + kPutBack);
                continue;
            }
            if (stayed(result, name + " pan")) {
                said.push_back(name + "'s pan stayed where it was, " + *words + ".");
            } else {
                moved = true;
                said.push_back(name + " panned " + *words + ".");
            }
        }
        if (turn.memo.contains("panAlready"))
            for (const auto& line : turn.memo["panAlready"]) said.push_back(line.get<std::string>());
        return say(text::join(said, " ") + (moved ? kPutBack : ""));
    }
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) {
        Json names = Json::array();
        for (const auto& name : c.tracks) names.push_back(name);
        return calls({{"get_track_details", {{"track_names", names}}}});
    }
    std::map<std::string, std::string> shown;
    if (details->contains("tracks") && (*details)["tracks"].is_array())
        for (const auto& d : (*details)["tracks"])
            if (auto p = stringField(d, "pan"); !p.empty()) shown[lower(stringField(d, "trackName"))] = p;
    Json tracks = Json::array();
    Json already = Json::array();
    for (const auto& name : c.tracks) {
        const auto at = shown.find(lower(name));
        if (at != shown.end() && sameValue(panNumber(at->second), panNumber(c.pan))) {
            const auto words = panInWords(panNumber(c.pan));
            already.push_back(name + " is already " +
                              (words == "center" ? "in the center" : "panned " + *words) + ".");
            continue;
        }
        tracks.push_back({{"track_name", name}, {"value", c.pan}});
    }
    if (tracks.empty()) {
        std::vector<std::string> words;
        for (const auto& line : already) words.push_back(line.get<std::string>());
        return say(text::join(words, " ") + " Nothing moved.");
    }
    if (!already.empty()) turn.memo["panAlready"] = already;
    return calls({{"set_track_pan", {{"tracks", tracks}}}});
}

Step toggle(Turn& turn, const DemoChange& c, const std::string& tool, bool enabled) {
    if (lastOutput(turn, tool)) return afterChange(turn, tool, &c);
    Json names = Json::array();
    for (const auto& name : c.tracks) names.push_back(name);
    return calls({{tool, {{"enabled", enabled}, {"track_names", names}}}});
}

Step rename(Turn& turn, const DemoChange& c) {
    if (lastOutput(turn, "rename_track")) return afterChange(turn, "rename_track", &c);
    return calls({{"rename_track", {{"current_name", c.tracks.front()}, {"new_name", c.newName}}}});
}

Step pluginOnTrack(Turn& turn, const DemoChange& c, const std::string& tool, Json args) {
    const std::string& track = c.tracks.front();
    if (const Json* out = lastOutput(turn, tool)) {
        if (tool == "remove_plugin" && stringField(*out, "guard") == "remove_needs_yes")
            return say(
                "Removing " + c.plugin + " from " + track + " can't be undone: its settings go with it. " +
                    kRemovalQuestion,
                {{"options", Json::array({{{"label", "Yes, remove it"}}, {{"label", "No, keep it"}}})}});
        return afterChange(turn, tool, &c);
    }
    args["track_name"] = track;
    args["plugin_name"] = c.plugin;
    return calls({{tool, args}});
}

// A plug-in that could not be read before a write, in plain words: nothing was changed.
std::string unreadPlugin(const Json& read, const std::string& plugin, const std::string& track) {
    if (logicGone(read))
        return "Logic Pro isn't running, so I couldn't read the " + plugin + " on " + track +
               ". I changed nothing.";
    return "I couldn't read the " + plugin + " on " + track + ", so I changed nothing.";
}

// A plug-in control: the plug-in is read before it is written, as every write is.
Step parameter(Turn& turn, const DemoChange& c) {
    if (lastOutput(turn, "set_plugin_parameter")) return afterChange(turn, "set_plugin_parameter", &c);
    const std::string& track = c.tracks.front();
    if (const Json* read = lastOutput(turn, "get_plugin_parameters"); !read) {
        return calls({{"get_plugin_parameters", {{"track_name", track}, {"plugin_name", c.plugin}}}});
    } else if (failed(*read)) {
        return say(unreadPlugin(*read, c.plugin, track));
    }
    return calls({{"set_plugin_parameter",
                   {{"track_name", track},
                    {"plugin_name", c.plugin},
                    {"parameter_name", c.control},
                    {"value", c.value}}}});
}

// A frequency as the EQ shows one: "632 Hz", "2.5 kHz".
std::optional<double> shownHz(const std::string& shown) {
    const std::string s = lower(text::replaceAll(shown, ",", "."));
    const auto v = number(s);
    if (!v) return std::nullopt;
    if (has(s, "khz")) return *v * 1000;
    if (has(s, "hz")) return *v;
    return std::nullopt;
}

std::string formatHz(double hz) {
    return hz >= 1000 ? text::formatFixed(hz / 1000, 1) + " kHz" : text::formatFixed(hz, 0) + " Hz";
}

// "cut 3 dB at 300 Hz on the bass eq": the gain of the EQ's band that sits at that frequency moves by
// the amount, from the value it reads. No band near it: the user is asked which band, never a guess.
Step eqAtFrequency(Turn& turn, const DemoChange& c) {
    const std::string plugin = "Channel EQ";
    const double hz = c.hz;
    const double delta = c.db;
    const std::string& track = c.tracks.front();
    if (const Json* out = lastOutput(turn, "set_plugin_parameter"); out && failed(*out))
        return afterFailure(turn, c, "set_plugin_parameter", stringField(turn.memo, "control"), plugin);
    const Json* read = lastOutput(turn, "get_plugin_parameters");
    if (!read) return calls({{"get_plugin_parameters", {{"track_name", track}, {"plugin_name", plugin}}}});
    if (failed(*read)) return say(unreadPlugin(*read, plugin, track));
    // The bands in use, and the one nearest the frequency asked for.
    std::optional<int> nearest;
    double nearestOctaves = 0;
    std::vector<std::string> bands;
    for (int band = 1; band <= 8; ++band) {
        const std::string name = "Band " + std::to_string(band);
        const auto frequency = shownValue(*read, name + " Frequency");
        if (!frequency) continue;
        if (lower(shownValue(*read, name + " Used").value_or("")) == "unused") continue;
        const auto bandHz = shownHz(*frequency);
        if (!bandHz || *bandHz <= 0) continue;
        bands.push_back(name + " at " + formatHz(*bandHz));
        const double octaves = std::fabs(std::log2(*bandHz / hz));
        if (!nearest || octaves < nearestOctaves) {
            nearest = band;
            nearestOctaves = octaves;
        }
    }
    const std::string gain = nearest ? "Band " + std::to_string(*nearest) + " Gain" : "";
    const auto now = nearest ? shownValue(*read, gain) : std::nullopt;
    const auto nowDb =
        now ? number(text::replaceAll(text::replaceAll(*now, "\u2212", "-"), ",", ".")) : std::nullopt;
    // Half an octave either side counts as at the frequency.
    const bool bandThere = nearest && nearestOctaves <= 0.5;
    if (bandThere && !nowDb)
        return say("I couldn't read the gain of " + gain.substr(0, gain.size() - 5) + " of the " + plugin +
                   " on " + track + ", so I left it alone.");
    if (!bandThere) {
        std::string words = "Which band of the " + plugin + " on " + track + " should move? ";
        words += bands.empty() ? "I couldn't read where its bands sit."
                               : "None sits at " + formatHz(hz) + ": " + text::join(bands, ", ") + ".";
        words += " Say for example \u201Cset the channel eq band 1 frequency on the " + lower(track) +
                 " to " + formatHz(hz) + "\u201D, then ask for the " + (delta < 0 ? "cut" : "boost") +
                 " again.";
        return say(words);
    }
    // A band's gain runs from -24 to +24 dB: a move beyond an end is sent as that end, and said so; a move
    // that leaves the gain where it is writes nothing.
    constexpr double kBandGainEnd = 24.0;
    const double current = nowDb.value_or(0);  // read: a band there whose gain is unread was answered above
    const double wanted = std::round((current + delta) * 10) / 10;
    const double sent = std::clamp(wanted, -kBandGainEnd, kBandGainEnd);
    const std::string where = gain + " of the " + plugin + " on " + track;
    if (std::round(sent * 10) == std::round(current * 10))
        return say(where + " is already at " + formatDb(current) + ". Nothing moved.");
    if (const Json* out = lastOutput(turn, "set_plugin_parameter")) {
        if (sent == wanted) return afterChange(turn, "set_plugin_parameter");
        return say(changeWords("set_plugin_parameter", Json::object(), *out) + "\n" + where +
                   " stopped at the end of its range, " + formatDb(sent) + "." + kPutBack);
    }
    turn.memo["control"] = gain;
    return calls({{"set_plugin_parameter",
                   {{"track_name", track},
                    {"plugin_name", plugin},
                    {"parameter_name", gain},
                    {"value", formatDb(sent)}}}});
}

Step send(Turn& turn, const DemoChange& c) {
    // A send's knob stops at +6 dB, as a fader does: a level above it is sent as the top, and said so.
    const bool aboveTop = c.sendDb && *c.sendDb > kFaderTop;
    if (const Json* out = lastOutput(turn, "set_send_level")) {
        if (!aboveTop || failed(*out)) return afterChange(turn, "set_send_level", &c);
        return say(changeWords("set_send_level", Json::object(), *out) +
                   "\nThe send stopped at the top of its knob." + kPutBack);
    }
    const std::string& source = c.tracks.front();
    std::string busLabel = c.bus;
    // The destination's bus, and without a level the source's sends, are read first.
    Json wanted = Json::array();
    if (busLabel.empty()) wanted.push_back(c.destination);
    if (!c.sendDb && source != c.destination) wanted.push_back(source);
    const Json* details = lastOutput(turn, "get_track_details");
    if (!wanted.empty() && !details) return calls({{"get_track_details", {{"track_names", wanted}}}});
    const Json none = Json::array();
    const Json& read = details && details->contains("tracks") && (*details)["tracks"].is_array()
                           ? (*details)["tracks"]
                           : none;
    if (busLabel.empty()) {
        for (const auto& d : read) {
            if (lower(stringField(d, "trackName")) != lower(c.destination)) continue;
            for (const char* key : {"inputBus", "input"})
                if (auto input = stringField(d, key); busLabel.empty() && text::startsWith(input, "Bus "))
                    busLabel = input;
        }
        if (busLabel.empty())
            return say(c.destination +
                       " doesn't take its input from a bus, so there's nothing to send it to.");
    }
    const std::string where = c.destination.empty() ? busLabel : c.destination + " (" + busLabel + ")";
    if (!c.sendDb) {
        // No level said: a send that is there is left as it is; a new one needs its level.
        const bool sourceRead = std::any_of(read.begin(), read.end(), [&](const Json& d) {
            return lower(stringField(d, "trackName")) == lower(source);
        });
        if (!sourceRead)
            return say("I couldn't read the sends of " + source +
                       ", so I changed nothing. At what level should " + "it send to " + where +
                       "? Say for example \u201Csend the " + lower(source) + " to " +
                       lower(c.destination.empty() ? busLabel : c.destination) + " at -15 dB\u201D.");
        for (const auto& d : read) {
            if (lower(stringField(d, "trackName")) != lower(source) || !d.contains("sends") ||
                !d["sends"].is_array())
                continue;
            for (const auto& bus : d["sends"]) {
                if (!bus.is_string() || bus.get<std::string>() != busLabel) continue;
                std::string level;
                if (d.contains("sendLevels") && d["sendLevels"].is_object())
                    level = stringField(d["sendLevels"], busLabel.c_str());
                return say(source + " already sends to " + where + (level.empty() ? "" : " at " + level) +
                           ". I left it as it is; say a level to change it, for example \u201Csend the " +
                           lower(source) + " to " + lower(c.destination.empty() ? busLabel : c.destination) +
                           " at -15 dB\u201D.");
            }
        }
        return say("At what level? " + source + " doesn't send to " + where +
                   " yet. Say for example \u201Csend the " + lower(source) + " to " +
                   lower(c.destination.empty() ? busLabel : c.destination) + " at -15 dB\u201D.");
    }
    // The user asked for this routing: a send that is not there yet is made.
    return calls({{"set_send_level",
                   {{"track_name", source},
                    {"bus_label", busLabel},
                    {"target_db", aboveTop ? kFaderTop : *c.sendDb},
                    {"create", true}}}});
}

Step move(Turn& turn, const DemoChange& c) {
    const std::string& track = c.tracks.front();
    if (lastOutput(turn, "reorder_plugin")) return afterChange(turn, "reorder_plugin", &c);
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) return calls({{"get_track_details", {{"track_names", Json::array({track})}}}});
    std::vector<std::string> chain;
    if (details->contains("tracks"))
        for (const auto& d : (*details)["tracks"])
            if (lower(stringField(d, "trackName")) == lower(track) && d.contains("plugins"))
                for (const auto& p : d["plugins"]) chain.push_back(p.value("name", ""));
    auto indexOf = [&](const std::string& plugin) -> std::optional<int> {
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (lower(chain[i]) == lower(plugin)) return static_cast<int>(i);
        return std::nullopt;
    };
    if (!indexOf(c.plugin))
        return say("I didn't find that plug-in on " + track + ". Its chain is: " + text::join(chain, ", ") +
                   ".");
    const int from = *indexOf(c.plugin);
    std::optional<int> to;
    if (c.place == "slot") {
        to = static_cast<int>(c.slot);
    } else if (c.place == "first") {
        to = 0;
    } else if (c.place == "before" || c.place == "after") {
        if (auto target = indexOf(c.otherPlugin)) {
            const bool beforeIt = c.place == "before";
            to = beforeIt ? (from > *target ? *target : *target - 1)
                          : (from > *target ? *target + 1 : *target);
        }
    } else if (c.place == "last") {
        int last = static_cast<int>(chain.size()) - 1;
        while (last > 0 && has(lower(chain[static_cast<std::size_t>(last)]), "velmora")) --last;
        to = last;
    }
    if (!to)
        return say(
            "Where should it go? Say for example \u201Cmove the compressor on the lead vox before the "
            "eq\u201D.");
    return calls({{"reorder_plugin", {{"track_name", track}, {"from_index", from}, {"to_index", *to}}}});
}

// A change request: carried out only when one of the demo's write forms reads it whole, else asked
// about.
Step change(Turn& turn) {
    const DemoChange& c = *turn.request->change;
    using A = DemoChange::Action;
    switch (c.action) {
        case A::setLevel:
        case A::moveLevel:
            return volume(turn, c);
        case A::moveEqGain:
            return eqAtFrequency(turn, c);
        case A::pan:
            return pan(turn, c);
        case A::mute:
            return toggle(turn, c, "set_track_mute", true);
        case A::unmute:
            return toggle(turn, c, "set_track_mute", false);
        case A::solo:
            return toggle(turn, c, "set_track_solo", true);
        case A::unsolo:
            return toggle(turn, c, "set_track_solo", false);
        case A::addPlugin:
            return pluginOnTrack(turn, c, "add_plugin", Json::object());
        case A::removePlugin:
            // The user's yes comes in a later turn; the first call only asks.
            return pluginOnTrack(turn, c, "remove_plugin", Json::object());
        case A::bypass:
            return pluginOnTrack(turn, c, "set_plugin_bypass", {{"bypassed", true}});
        case A::unbypass:
            return pluginOnTrack(turn, c, "set_plugin_bypass", {{"bypassed", false}});
        case A::movePlugin:
            return move(turn, c);
        case A::setControl:
            return parameter(turn, c);
        case A::send:
            return send(turn, c);
        case A::rename:
            return rename(turn, c);
    }
    return say("I didn't follow that. " + DemoAgent::helpText());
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

// What a listen's output tells of the tracks it did not hear, in the user's words, with the advice
// meant for the user: a track without Velmora's plug-in, a plug-in that could not be added, a plug-in
// that lost its link to Velmora, or a track that made no sound at those bars. Empty when every track
// asked for was heard.
std::string unheardWords(const Json& out, const std::vector<std::string>& named,
                         const std::vector<std::string>& captured) {
    const std::string said =
        stringField(out, "summary") + " " + stringField(out, "message") + " " + stringField(out, "error");
    auto heard = [&](const std::string& name) {
        return std::any_of(captured.begin(), captured.end(),
                           [&](const std::string& c) { return lower(c) == lower(name); });
    };
    std::vector<std::string> unheard;
    for (const auto& name : named)
        if (!heard(name)) unheard.push_back(name);
    const bool lostContact = has(lower(said), "lost contact");
    const bool addFailedOnAll = has(said, "could not add its plugin to any");
    // The tracks named after "Auto-add of Velmora failed on:", up to the end of that sentence.
    std::string failedOn;
    if (const auto at = said.find("Auto-add of Velmora failed on:"); at != std::string::npos)
        failedOn = said.substr(at, said.find(". ", at) - at);
    const bool addFailed = addFailedOnAll || !failedOn.empty() || has(said, "could not be added to it");
    std::vector<std::string> words, plugInLess, silent;
    for (const auto& name : unheard) {
        const bool notMonitored = has(said, "'" + name + "': NOT MONITORED");
        const bool notAdded = addFailedOnAll || has(failedOn, " " + name + " ") ||
                              has(failedOn, " " + name + ",") || text::endsWith(failedOn, " " + name);
        (notMonitored || notAdded ? plugInLess : silent).push_back(name);
    }
    for (const auto& name : plugInLess)
        words.push_back(name + " has no Velmora plug-in, so I couldn't hear it.");
    if (!plugInLess.empty() && addFailed)
        words.push_back(
            "I couldn't add one this time: quit Logic and open it again with the song, then ask me "
            "again.");
    if (lostContact) {
        words.push_back(
            "Velmora lost its link to its plug-in in Logic, so nothing came through. Quit Velmora "
            "and open it again, then quit Logic and open it again with the song, and ask me again.");
    } else if (!silent.empty()) {
        words.push_back("Nothing came through from " + text::join(silent, " or ") +
                        " at the bars I listened to.");
    } else if (named.empty() && captured.empty()) {
        words.push_back("Nothing came through from the mix at the bars I listened to.");
    }
    return text::join(words, " ");
}

// Why a listen could not run, in the user's words, with what the user can do about it; never the
// error's own sentences.
std::string listenFailure(const Json& out, const std::vector<std::string>& asked) {
    const std::string said = stringField(out, "message") + " " + stringField(out, "error");
    const std::string l = lower(said);
    if (logicGone(out))
        return "I couldn't listen: Logic Pro is not running. Open Logic with the song, then ask me again.";
    if (has(l, "audio captured on 0 tracks")) {
        const std::string unheard = unheardWords(out, asked, {});
        return "I listened, but no audio came through." + (unheard.empty() ? "" : " " + unheard);
    }
    if (has(l, "transport controls"))
        return "I couldn't listen: Logic's Play and Stop buttons aren't showing, so I couldn't start "
               "playback "
               "safely. Make the Logic window wider, or show the Transport buttons (right-click Logic's "
               "control bar, then Customize Control Bar and Display), then ask me again.";
    static const RE2 dialog(R"re(dialog[^"]*"([^"]{0,200})")re");
    if (std::string shown; RE2::PartialMatch(said, dialog, &shown))
        return "I couldn't listen: Logic is showing a dialog, \u201C" + shown +
               "\u201D, and won't play until it is closed. Close it in Logic, then ask me again.";
    if (has(l, "cancelled")) return "I stopped listening, as you asked. Nothing was captured.";
    if (has(l, "never started") || has(l, "playhead did not move"))
        return "I couldn't listen: playback didn't start in Logic. Press Play in Logic once to see that it "
               "runs (it won't while a dialog or an external sync source holds it), then ask me again.";
    return "I couldn't listen just now. Ask me again in a moment.";
}

// A listen is two rounds, as the model does it: capture the audio, then have the ear analyse what
// was captured; the closing words are the ear's description of each clip.
Step listen(Turn& turn) {
    const std::vector<std::string> named = turn.request ? turn.request->tracks : std::vector<std::string>{};
    if (const Json* heard = lastOutput(turn, "analyze_audio")) {
        const std::string unheard = stringField(turn.memo, "unheard");
        const std::string also = unheard.empty() ? "" : "\n\n" + unheard;
        if (failed(*heard)) return say("I listened, but the analysis didn't come back just now." + also);
        auto lines = heardLines(*heard);
        if (lines.empty())
            return say("I listened, but the analysis had nothing to say about the clip." + also);
        return say("Here is what I heard:\n" + text::join(lines, "\n") + also);
    }
    if (const Json* out = lastOutput(turn, "listen_to_playback")) {
        if (failed(*out)) {
            std::vector<std::string> asked;
            for (const auto& t : turn.memo["tracks"]) asked.push_back(t.get<std::string>());
            return say(listenFailure(*out, asked));
        }
        auto captured = capturedTracks(*out);
        // For the mix the output says it all; for named tracks, those of them that were heard.
        std::vector<std::string> chosen;
        const bool mix = !turn.memo.contains("tracks");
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
        std::vector<std::string> asked;
        if (!mix)
            for (const auto& t : turn.memo["tracks"]) asked.push_back(t.get<std::string>());
        const std::string unheard = unheardWords(*out, asked, captured);
        if (chosen.empty() && !mix && !captured.empty())
            return say("I listened, but nothing came through from " + text::join(asked, " or ") +
                       ", so there is nothing of it to analyse." + (unheard.empty() ? "" : " " + unheard));
        if (chosen.empty()) chosen = captured;
        if (chosen.empty())
            return say("I listened, but no audio came through." + (unheard.empty() ? "" : " " + unheard));
        turn.memo["unheard"] = unheard;
        Json args = {{"tracks", chosen}};
        return calls({{"analyze_audio", args}});
    }
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    // From the playhead: the demo song has audio wherever it is parked.
    Json args = {{"duration_seconds", 4}, {"start_bar", 0}};
    if (!named.empty()) {
        args["tracks"] = named;
        turn.memo["tracks"] = named;
    }
    return calls({{"listen_to_playback", args}});
}

// The level before the arrow of a change line: "<what>: <before> → <after>".
std::optional<std::string> valueBefore(const std::string& result, const std::string& what) {
    const std::string lead = what + ": ";
    const std::string arrow = " \u2192 ";
    for (std::size_t at = result.find(lead); at != std::string::npos; at = result.find(lead, at + 1)) {
        const auto start = at + lead.size();
        const auto end = result.find(arrow, start);
        if (end == std::string::npos) break;
        const std::string before = text::trim(result.substr(start, end - start));
        if (!before.empty() && before.find('\n') == std::string::npos && before.size() < 40) return before;
    }
    return std::nullopt;
}

// The calls that put one earlier change back, as far as its record tells.
std::vector<Call> undoCalls(const PastCall& past) {
    std::vector<Call> undo;
    const std::string result = text::replaceAll(past.result, "\\n", "\n");
    // The tool's own UNDO lines first; a flattened record can hold several on one line.
    for (std::size_t at = result.find("UNDO:"); at != std::string::npos; at = result.find("UNDO:", at + 5)) {
        std::string line = result.substr(at, result.find('\n', at) - at);
        if (auto next = line.find("UNDO:", 5); next != std::string::npos) line = line.substr(0, next);
        if (auto call = parseUndo(line)) undo.push_back(*call);
    }
    if (!undo.empty() || !past.arguments.is_object()) return undo;
    const Json& args = past.arguments;
    if ((past.name == "set_track_mute" || past.name == "set_track_solo") && args.contains("enabled")) {
        Json back = args;
        back["enabled"] = !args.value("enabled", false);
        undo.push_back({past.name, back});
    } else if (past.name == "add_plugin") {
        // An addition is undone by removing what was added, from the slot it landed in: a track can hold
        // another plug-in of the same name.
        Json remove = {{"track_name", args.value("track_name", "")},
                       {"plugin_name", args.value("plugin_name", "")}};
        static const RE2 landed(R"(Added .+? at slot (\d+)\.)");
        int slot = 0;
        if (RE2::PartialMatch(result, landed, &slot)) remove["plugin_index"] = slot;
        undo.push_back({"remove_plugin", remove});
    } else if (past.name == "reorder_plugin") {
        Json back = args;
        back["from_index"] = args.value("to_index", Json());
        back["to_index"] = args.value("from_index", Json());
        undo.push_back({past.name, back});
    } else if (past.name == "set_plugin_bypass") {
        Json back = args;
        back["bypassed"] = !args.value("bypassed", true);
        undo.push_back({past.name, back});
    } else if (past.name == "rename_track") {
        // A rename is put back by renaming the track back.
        if (args.contains("current_name") && args["current_name"].is_string() && args.contains("new_name") &&
            args["new_name"].is_string())
            undo.push_back(
                {past.name, {{"current_name", args["new_name"]}, {"new_name", args["current_name"]}}});
    } else if (past.name == "set_plugin_parameter") {
        // "Threshold: -20.0 dB → -24.0 dB": the control goes back to the value before the arrow.
        if (auto before = valueBefore(result, args.value("parameter_name", "")); before) {
            Json back = args;
            back["value"] = *before;
            undo.push_back({past.name, back});
        }
    } else if (past.name == "set_send_level") {
        // "Send Keys → Bus 1: -∞ dB → -15.0 dB": a send that was off goes off again.
        const std::string track = args.value("track_name", "");
        std::string bus = args.value("bus_label", "");
        static const RE2 sendLine("Send (.+?) \u2192 (Bus \\d+): (.+?) \u2192 ");
        std::string sendBus, shownBefore;
        if (RE2::PartialMatch(result, sendLine, static_cast<void*>(nullptr), &sendBus, &shownBefore)) {
            bus = sendBus;
            const std::string before = text::trim(shownBefore);
            Json back = {{"track_name", track}, {"bus_label", bus}};
            if (has(before, "\u221E") || has(lower(before), "inf")) {
                back["target_db"] = -200;
            } else if (auto db = number(before)) {
                back["target_db"] = *db;
            }
            if (back.contains("target_db")) undo.push_back({past.name, back});
        }
    } else if (past.name == "set_track_volume" || past.name == "set_track_pan") {
        // One "Bass volume: -4.0 dB → -8.0 dB" per track the call named.
        const std::string what = past.name == "set_track_volume" ? " volume" : " pan";
        Json tracks = Json::array();
        if (args.contains("tracks") && args["tracks"].is_array())
            for (const auto& t : args["tracks"]) {
                const std::string name = t.is_object() ? t.value("track_name", "") : "";
                if (auto before = name.empty() ? std::nullopt : valueBefore(result, name + what))
                    // A fader that stood at the bottom goes back there: the level write reads "-inf".
                    tracks.push_back({{"track_name", name},
                                      {"value", has(*before, "\u221E") ? std::string("-inf dB") : *before}});
            }
        if (!tracks.empty()) undo.push_back({past.name, {{"tracks", tracks}}});
    }
    return undo;
}

// Whether an earlier change is the very call `undo` describes (a removal's yes aside).
bool sameCall(const Call& undo, const PastCall& change) {
    if (undo.name != change.name || !change.arguments.is_object()) return false;
    Json a = undo.arguments, b = change.arguments;
    a.erase("user_confirmed");
    b.erase("user_confirmed");
    return a == b;
}

// A change of the thread still in place, with the calls that put it back (none when its record tells
// no way back).
struct OpenChange {
    PastCall change;
    std::vector<Call> undo;
};

// The changes of the thread still in place, oldest first. A put-back shows in the record as exactly
// the calls that undo the newest change still in place that has a way back, or, on the user's ask to
// put back a track's change ("revert the keys"), the newest change to that track: that change is gone
// then. Any other change is a change of its own, even one that sets a control back where an older
// change found it. A level or pan write that read back unmoved is no change.
std::vector<OpenChange> openChanges(const DemoAgent::Ask& ask, const std::vector<std::string>& names) {
    // A level or pan write that read back where it was moved nothing: there is nothing of it to put back.
    auto movedNothing = [](const PastCall& call) {
        if (call.name != "set_track_volume" && call.name != "set_track_pan") return false;
        if (!call.arguments.is_object() || !call.arguments.contains("tracks") ||
            !call.arguments["tracks"].is_array() || call.arguments["tracks"].empty())
            return false;
        const std::string result = text::replaceAll(call.result, "\\n", "\n");
        const std::string what = call.name == "set_track_volume" ? " volume" : " pan";
        for (const auto& t : call.arguments["tracks"]) {
            const std::string name = t.is_object() ? t.value("track_name", "") : "";
            const auto before = valueBefore(result, name + what);
            const auto after = valueAfter(result, name + what);
            if (!before || !after || !sameValue(*before, *after)) return false;
        }
        return true;
    };
    struct Made {
        PastCall call;
        bool namedPutBack = false;  // made on the user's ask to put back a named track's change
    };
    std::vector<Made> changes;
    bool namedPutBack = false;
    const auto& history = ask.historyTexts;
    // An earlier ask may name a track by a name a rename has since changed.
    std::vector<std::string> known = names;
    for (const auto& item : history)
        for (const auto& call : callsIn(item))
            if (call.ok && call.name == "rename_track")
                for (const char* key : {"current_name", "new_name"})
                    if (auto name = stringField(call.arguments, key);
                        !name.empty() && std::find(known.begin(), known.end(), name) == known.end())
                        known.push_back(name);
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i < ask.fromUser.size() && ask.fromUser[i]) {
            const auto asked = readRequest(history[i], known);
            namedPutBack = asked.route == DemoRequest::Route::undo && !asked.tracks.empty();
            continue;
        }
        for (auto& call : callsIn(history[i]))
            if (call.ok && call.name != "respond" && isChangeTool(call.name) && !movedNothing(call))
                changes.push_back({std::move(call), namedPutBack});
    }
    std::vector<OpenChange> open;
    for (std::size_t i = 0; i < changes.size();) {
        auto target = open.rbegin();
        bool newest = true;
        for (; target != open.rend(); ++target) {
            if (target->undo.empty()) continue;
            if (!newest && !changes[i].namedPutBack) {
                target = open.rend();
                break;
            }
            newest = false;
            if (i + target->undo.size() > changes.size()) continue;
            bool undone = true;
            for (std::size_t k = 0; undone && k < target->undo.size(); ++k)
                undone = sameCall(target->undo[k], changes[i + k].call);
            if (undone) break;
        }
        if (target != open.rend()) {
            i += target->undo.size();
            open.erase(std::next(target).base());
            continue;
        }
        open.push_back({changes[i].call, undoCalls(changes[i].call)});
        ++i;
    }
    return open;
}

// The tracks a call's arguments name, in their order; a renamed track by both its names, since the user
// may say either.
std::vector<std::string> callTracks(const Json& args) {
    std::vector<std::string> tracks;
    if (!args.is_object()) return tracks;
    if (args.contains("tracks") && args["tracks"].is_array())
        for (const auto& t : args["tracks"]) tracks.push_back(stringField(t, "track_name"));
    if (args.contains("track_names") && args["track_names"].is_array())
        for (const auto& t : args["track_names"])
            if (t.is_string()) tracks.push_back(t.get<std::string>());
    for (const char* key : {"track_name", "current_name", "new_name"})
        if (auto name = stringField(args, key); !name.empty()) tracks.push_back(name);
    return tracks;
}

// A change that has no way back, in words.
std::string describeChange(const PastCall& change) {
    const Json& args = change.arguments.is_object() ? change.arguments : Json::object();
    if (change.name == "remove_plugin")
        return "Removing " + args.value("plugin_name", std::string("the plug-in")) + " from " +
               args.value("track_name", std::string("its track"));
    return "My earlier change";
}

// The value a change line shows after its arrow: "<what>: <before> → <after>" (a note after it in
// brackets left out).
std::optional<std::string> valueAfter(const std::string& result, const std::string& what) {
    const std::string lead = what + ": ";
    const std::string arrow = " \u2192 ";
    for (std::size_t at = result.find(lead); at != std::string::npos; at = result.find(lead, at + 1)) {
        const std::string line = result.substr(at, result.find('\n', at) - at);
        const auto start = line.find(arrow, lead.size());
        if (start == std::string::npos) continue;
        std::string after = line.substr(start + arrow.size());
        after = after.substr(0, std::min({after.find('\n'), after.find(" ("), after.find(" |")}));
        after = text::trim(after);
        if (!after.empty() && after.back() == '.') after.pop_back();
        if (!after.empty() && after.size() < 40) return after;
    }
    return std::nullopt;
}

// What a plug-in read shows for one control now.
std::optional<std::string> shownValue(const Json& read, const std::string& parameter) {
    if (!read.is_object() || !read.contains("parameters") || !read["parameters"].is_array())
        return std::nullopt;
    for (const auto& p : read["parameters"]) {
        if (!p.is_object() || !p.contains("def") || !p["def"].is_object()) continue;
        if (lower(stringField(p["def"], "label")) != lower(parameter)) continue;
        const std::string shown = stringField(p, "currentDisplay");
        if (!shown.empty()) return shown;
    }
    return std::nullopt;
}

// Whether two shown values are one: the same number in the same unit, or the same words.
bool sameValue(const std::string& a, const std::string& b) {
    auto plain = [](std::string v) {
        v = lower(text::trim(v));
        v = text::replaceAll(v, "\u2212", "-");
        v = text::replaceAll(v, " ", "");
        return v;
    };
    const std::string x = plain(a), y = plain(b);
    auto nx = number(x), ny = number(y);
    if (nx && ny) return std::fabs(*nx - *ny) < 0.05;
    return x == y;
}

// The controls a put-back of a plug-in change writes, each with the value the change left on it.
Json expectedValues(const OpenChange& open) {
    Json expected = Json::array();
    const std::string result = text::replaceAll(open.change.result, "\\n", "\n");
    for (const auto& call : open.undo) {
        if (call.name != "set_plugin_parameter" && call.name != "set_plugin_parameters") continue;
        const Json& args = call.arguments;
        std::vector<std::string> names;
        if (call.name == "set_plugin_parameter") names.push_back(stringField(args, "parameter_name"));
        if (args.contains("params") && args["params"].is_array())
            for (const auto& p : args["params"]) names.push_back(stringField(p, "parameter_name"));
        for (const auto& name : names)
            if (auto after = name.empty() ? std::nullopt : valueAfter(result, name))
                expected.push_back({{"track_name", stringField(args, "track_name")},
                                    {"plugin_name", stringField(args, "plugin_name")},
                                    {"parameter", name},
                                    {"value", *after}});
    }
    return expected;
}

// A pan position as a number: "L30" is -30, "R30" is 30, "C" is 0; other texts as they stand.
std::string panNumber(const std::string& shown) {
    const std::string v = lower(text::trim(shown));
    if (v == "c" || v == "center" || v == "centre") return "0";
    if (v.size() > 1 && (v[0] == 'l' || v[0] == 'r') && number(v.substr(1)))
        return (v[0] == 'l' ? "-" : "") + v.substr(1);
    return v;
}

// The faders and pan knobs a put-back of a track change writes, each with the value the change left
// on it.
Json expectedTrackValues(const OpenChange& open) {
    Json expected = Json::array();
    const std::string result = text::replaceAll(open.change.result, "\\n", "\n");
    for (const auto& call : open.undo) {
        if (call.name != "set_track_volume" && call.name != "set_track_pan") continue;
        const std::string what = call.name == "set_track_volume" ? "volume" : "pan";
        if (!call.arguments.contains("tracks") || !call.arguments["tracks"].is_array()) continue;
        for (const auto& t : call.arguments["tracks"]) {
            const std::string name = stringField(t, "track_name");
            if (auto after = name.empty() ? std::nullopt : valueAfter(result, name + " " + what))
                expected.push_back({{"track_name", name}, {"what", what}, {"value", *after}});
        }
    }
    return expected;
}

// What the last track read shows now for one expected fader or pan value; nothing when unread.
std::optional<std::string> shownTrackValue(const DemoAgent::Turn& turn, const Json& want) {
    const Json* read = lastOutput(turn, "get_track_details");
    if (!read || failed(*read) || !read->contains("tracks") || !(*read)["tracks"].is_array())
        return std::nullopt;
    for (const auto& d : (*read)["tracks"]) {
        if (lower(stringField(d, "trackName")) != lower(stringField(want, "track_name"))) continue;
        const std::string shown =
            stringField(d, stringField(want, "what") == "volume" ? "volumeDisplay" : "pan");
        if (!shown.empty()) return shown;
    }
    return std::nullopt;
}

// What a put-back call writes, in words: "the fader of Keys", "the Compressor on Bass".
std::string undoTarget(const Json& call) {
    const std::string name = stringField(call, "name");
    const Json& args =
        call.contains("arguments") && call["arguments"].is_object() ? call["arguments"] : Json::object();
    const auto tracks = callTracks(args);
    const std::string names = tracks.empty() ? std::string("its track") : text::join(tracks, " and ");
    if (name == "set_track_volume") return "the fader of " + names;
    if (name == "set_track_pan") return "the pan of " + names;
    if (name == "set_track_mute") return "the mute of " + names;
    if (name == "set_track_solo") return "the solo of " + names;
    if (name == "set_send_level") return "the send from " + names;
    if (name == "rename_track") return "the name of " + stringField(args, "current_name");
    const std::string plugin = stringField(args, "plugin_name");
    return (plugin.empty() ? std::string("a plug-in") : "the " + plugin) + " on " + names;
}

// The plug-ins of a track as a read of its details shows them, by their index on the chain; nothing
// when the read does not show the track.
std::optional<std::vector<std::pair<int, std::string>>> chainRead(const Json& details,
                                                                  const std::string& track) {
    if (!details.contains("tracks") || !details["tracks"].is_array()) return std::nullopt;
    for (const auto& d : details["tracks"]) {
        if (lower(stringField(d, "trackName")) != lower(track)) continue;
        std::vector<std::pair<int, std::string>> chain;
        if (d.contains("plugins") && d["plugins"].is_array())
            for (const auto& p : d["plugins"]) {
                const int index = p.contains("index") && p["index"].is_number_integer()
                                      ? p["index"].get<int>()
                                      : static_cast<int>(chain.size());
                chain.emplace_back(index, stringField(p, "name"));
            }
        return chain;
    }
    return std::nullopt;
}

// A chain in words: "Channel EQ, Compressor, Velmora Plugin", or "no plug-ins".
std::string chainInWords(const std::vector<std::pair<int, std::string>>& chain) {
    std::vector<std::string> names;
    for (const auto& [index, name] : chain) names.push_back(name);
    return names.empty() ? std::string("no plug-ins") : text::join(names, ", ");
}

bool samePlugin(const std::string& a, const std::string& b) {
    const std::string x = lower(text::trim(a)), y = lower(text::trim(b));
    return !x.empty() && !y.empty() && (text::startsWith(x, y) || text::startsWith(y, x));
}

// Before a plug-in the demo added is removed from the slot it landed in: why it is left alone when the
// chain read now shows another plug-in in that slot (nothing when it is there, or the chain is unread).
std::optional<std::string> chainChangedSinceAdded(const Turn& turn, const Json& call) {
    const Json& args = call["arguments"];
    if (stringField(call, "name") != "remove_plugin" || !args.contains("plugin_index")) return std::nullopt;
    const Json* read = lastOutput(turn, "get_track_details");
    const std::string track = stringField(args, "track_name");
    const std::string plugin = stringField(args, "plugin_name");
    const auto chain = read && !failed(*read) ? chainRead(*read, track) : std::nullopt;
    if (!chain) return std::nullopt;
    const int slot = args.value("plugin_index", -1);
    bool elsewhere = false;
    for (const auto& [index, name] : *chain) {
        if (!samePlugin(name, plugin)) continue;
        if (index == slot) return std::nullopt;
        elsewhere = true;
    }
    return (elsewhere ? track + "'s chain has changed since I added the " + plugin +
                            ", so I can't tell which one is mine"
                      : track + "'s chain no longer holds the " + plugin + " I added") +
           ": it reads " + chainInWords(*chain) + ". I left it as it is.";
}

// A put-back call of a chain, a send, a mute or solo or a name as the change it makes, for reading
// again what it touched (nothing for a fader, a pan or a plug-in control: their values are read apart).
std::optional<DemoChange> changeOfUndo(const Json& call) {
    const std::string tool = stringField(call, "name");
    const Json& args = call["arguments"];
    using A = DemoChange::Action;
    DemoChange c;
    c.tracks = callTracks(args);
    c.plugin = stringField(args, "plugin_name");
    if (tool == "remove_plugin" || tool == "set_plugin_bypass" || tool == "reorder_plugin")
        c.action = A::movePlugin;  // read as the track's chain
    else if (tool == "set_send_level")
        c.action = A::send;
    else if (tool == "set_track_mute")
        c.action = A::mute;
    else if (tool == "set_track_solo")
        c.action = A::solo;
    else if (tool == "rename_track") {
        c.action = A::rename;
        c.tracks = {stringField(args, "current_name")};
        c.newName = stringField(args, "new_name");
    } else
        return std::nullopt;
    if (c.tracks.empty() || c.tracks.front().empty()) return std::nullopt;
    return c;
}

// A put-back that Logic reported as failed, after Logic was read again: what went back, then what did
// not, as the read shows it, or that Logic quit and what it was putting back may have changed.
Step afterFailedPutBack(Turn& turn, const std::string& lead) {
    const Json& r = turn.memo["rereadBack"];
    bool gone = r.value("gone", false), unread = false;
    const std::size_t reads = std::max<std::size_t>(turn.memo["reads"].size(), 1);
    for (std::size_t k = turn.outputs.size() >= reads ? turn.outputs.size() - reads : 0;
         k < turn.outputs.size(); ++k) {
        gone = gone || logicGone(turn.outputs[k].second);
        unread = unread || failed(turn.outputs[k].second) || logicGone(turn.outputs[k].second);
    }
    std::vector<std::string> targets;
    for (const auto& call : r["failed"]) targets.push_back(undoTarget(call));
    const std::string what = text::join(targets, " and ");
    std::vector<std::string> done;
    for (const auto& line : r["done"]) done.push_back(line.get<std::string>());
    std::string words = lead + (done.empty() ? "" : "Put back. " + text::join(done, "\n") + "\n\n");
    // A read made after the writes says what they left, whatever they answered.
    if (gone && unread)
        return say(words + "Logic Pro quit while I was putting back " + what +
                   ". I couldn't read it back, so it may have changed. Open Logic again and I'll read the "
                   "song afresh.");
    // What the read shows of each value the failed calls were to put back.
    std::vector<std::string> shown;
    auto failedOn = [&](const std::string& track, const std::string& tool) {
        for (const auto& call : r["failed"]) {
            const auto tracks = callTracks(call["arguments"]);
            if (stringField(call, "name") == tool &&
                std::find(tracks.begin(), tracks.end(), track) != tracks.end())
                return true;
        }
        return false;
    };
    for (const auto& want : turn.memo["expectedTracks"]) {
        const bool pan = stringField(want, "what") == "pan";
        if (!failedOn(stringField(want, "track_name"), pan ? "set_track_pan" : "set_track_volume")) continue;
        const auto now = unread ? std::nullopt : shownTrackValue(turn, want);
        if (!now) continue;
        const std::string wanted = stringField(want, "value");
        const bool still = sameValue(pan ? panNumber(*now) : *now, pan ? panNumber(wanted) : wanted);
        shown.push_back(
            stringField(want, "track_name") + " " + stringField(want, "what") +
            (still ? " still reads " + *now + ": it didn't go back." : " now reads " + *now + "."));
    }
    for (const auto& want : turn.memo["expected"]) {
        if (!failedOn(stringField(want, "track_name"), "set_plugin_parameter") &&
            !failedOn(stringField(want, "track_name"), "set_plugin_parameters"))
            continue;
        std::optional<std::string> now;
        for (auto it = turn.outputs.rbegin(); it != turn.outputs.rend() && !now; ++it)
            if (it->first == "get_plugin_parameters" && !failed(it->second) &&
                lower(stringField(it->second, "trackName")) == lower(stringField(want, "track_name")))
                now = shownValue(it->second, stringField(want, "parameter"));
        if (!now) continue;
        const std::string subject = stringField(want, "parameter") + " of the " +
                                    stringField(want, "plugin_name") + " on " +
                                    stringField(want, "track_name");
        shown.push_back(subject + (sameValue(*now, stringField(want, "value"))
                                       ? " still reads " + *now + ": it didn't go back."
                                       : " now reads " + *now + "."));
    }
    for (const auto& call : r["failed"]) {
        const auto c = changeOfUndo(call);
        const Json* read = c ? lastOutput(turn, reread(*c, c->plugin).name) : nullptr;
        if (!c || !read || failed(*read)) continue;
        for (const auto& [track, now] : shownOf(*read, *c, "")) {
            DemoChange one = *c;
            one.tracks = {track};
            if (c->action == DemoChange::Action::rename)
                shown.push_back(track + " " + now + ".");
            else
                shown.push_back(
                    (c->action == DemoChange::Action::movePlugin ? track + "'s chain" : touched(one, "")) +
                    " reads " + now + ".");
        }
    }
    if (shown.empty())
        return say(words + "I couldn't put back " + what +
                   ", and I couldn't read it back, so it may have changed.");
    return say(words + "I couldn't put back " + what +
               " as it was. I read it again: " + text::join(shown, " "));
}

// What a put-back call that went through did, in the user's words. A send the change made cannot be
// taken away: it goes back to -\u221E dB and stays, and the words say so.
std::string putBackWords(const Json& call, const Json& output) {
    const std::string tool = stringField(call, "name");
    const Json& args = call["arguments"];
    if (tool == "set_send_level" && args.contains("target_db") && args["target_db"].is_number() &&
        args["target_db"].get<double>() <= kFaderSilence)
        return "The send from " + stringField(args, "track_name") + " to " + stringField(args, "bus_label") +
               " is at -\u221E dB, silent as before; the send itself stays, as I can't remove a send.";
    return changeWords(tool, args, output);
}

// "Put it back": the newest change of the thread still in place is undone, one per request. A control
// is put back only while it still shows what the change set (after a restart of the application the
// song may have come back at other values).
Step putItBack(Turn& turn) {
    if (!turn.memo.contains("undo")) {
        // The user's earlier asks to put back a named track's change are read against the song's tracks.
        const auto& history = turn.ask.historyTexts;
        bool namesNeeded = false;
        for (std::size_t i = 0; i < history.size() && i < turn.ask.fromUser.size() && !namesNeeded; ++i)
            namesNeeded = turn.ask.fromUser[i] &&
                          readRequest(history[i], std::nullopt).route == DemoRequest::Route::tracksNeeded;
        if (namesNeeded && !lastOutput(turn, "list_tracks")) return listTracksFirst();
        auto open = openChanges(turn.ask, trackNames(turn));
        // "Revert the keys": the newest change to that track.
        if (turn.request && !turn.request->tracks.empty()) {
            const std::string& track = turn.request->tracks.front();
            std::erase_if(open, [&](const OpenChange& c) {
                const auto names = callTracks(c.change.arguments);
                return std::find(names.begin(), names.end(), track) == names.end();
            });
            if (open.empty())
                return say("I made no change to " + track +
                           " in this chat that is still in place. Which change should I put back? Say "
                           "\u201Cput it back\u201D for my last one.");
        }
        auto target =
            std::find_if(open.rbegin(), open.rend(), [](const OpenChange& c) { return !c.undo.empty(); });
        std::string lead;
        if (!open.empty() && open.back().undo.empty()) {
            lead = describeChange(open.back().change) + " can't be undone";
            lead += target != open.rend() ? ", so I put back the change before it.\n\n" : ".";
        }
        if (target == open.rend()) {
            if (!lead.empty()) return say(lead);
            return say("I have no change of mine to put back in this chat.");
        }
        Json memo = Json::array();
        for (auto call : target->undo) {
            // Asking to put it back is the user's yes to the removal that undoes an addition.
            if (call.name == "remove_plugin") call.arguments["user_confirmed"] = true;
            memo.push_back({{"name", call.name}, {"arguments", call.arguments}});
        }
        turn.memo["undo"] = memo;
        turn.memo["lead"] = lead;
        turn.memo["expected"] = expectedValues(*target);
        turn.memo["expectedTracks"] = expectedTrackValues(*target);
        // More to put back after this one: the next request takes the one before.
        turn.memo["more"] =
            std::count_if(open.begin(), open.end(), [](const OpenChange& c) { return !c.undo.empty(); }) > 1;
        // A plug-in is read before it is written, also when the change was made in an earlier run of
        // the application or before the user looked at another chat; the read also shows whether its
        // controls still hold what the change set.
        std::vector<Call> reads;
        std::set<std::pair<std::string, std::string>> read;
        for (const auto& call : turn.memo["undo"]) {
            const std::string name = call["name"].get<std::string>();
            const Json& args = call["arguments"];
            if ((name == "set_plugin_parameter" || name == "set_plugin_parameters") &&
                read.insert({stringField(args, "track_name"), stringField(args, "plugin_name")}).second)
                reads.push_back({"get_plugin_parameters",
                                 {{"track_name", stringField(args, "track_name")},
                                  {"plugin_name", stringField(args, "plugin_name")}}});
        }
        Json trackNames = Json::array();
        auto readTrack = [&](const Json& name) {
            if (std::find(trackNames.begin(), trackNames.end(), name) == trackNames.end())
                trackNames.push_back(name);
        };
        for (const auto& want : turn.memo["expectedTracks"]) readTrack(stringField(want, "track_name"));
        // A plug-in added is removed from its slot only while the chain shows it there.
        for (const auto& call : turn.memo["undo"])
            if (stringField(call, "name") == "remove_plugin" && call["arguments"].contains("plugin_index"))
                readTrack(stringField(call["arguments"], "track_name"));
        if (!trackNames.empty()) reads.push_back({"get_track_details", {{"track_names", trackNames}}});
        Json readMemo = Json::array();
        for (const auto& read : reads)
            readMemo.push_back({{"name", read.name}, {"arguments", read.arguments}});
        turn.memo["reads"] = readMemo;
        if (!reads.empty()) return calls(reads);
    }
    const Json& undo = turn.memo["undo"];
    const std::string lead = stringField(turn.memo, "lead");
    if (turn.memo.contains("rereadBack")) return afterFailedPutBack(turn, lead);
    if (!turn.memo.contains("writing")) {
        // Logic gone before anything is written: nothing was put back, and nothing may have changed.
        const std::size_t reads = turn.memo["reads"].size();
        for (std::size_t k = turn.outputs.size() >= reads ? turn.outputs.size() - reads : 0;
             k < turn.outputs.size(); ++k)
            if (logicGone(turn.outputs[k].second)) {
                std::vector<std::string> targets;
                for (const auto& call : undo) targets.push_back(undoTarget(call));
                return say(lead + "Logic Pro isn't running, so I couldn't put back " +
                           text::join(targets, " and ") +
                           ". I changed nothing; ask again once Logic shows the song.");
            }
        turn.memo["writing"] = true;
        std::vector<std::string> moved;
        for (const auto& want : turn.memo["expected"]) {
            const Json* read = nullptr;
            for (auto it = turn.outputs.rbegin(); it != turn.outputs.rend() && !read; ++it)
                if (it->first == "get_plugin_parameters" &&
                    lower(stringField(it->second, "trackName")) == lower(stringField(want, "track_name")) &&
                    !failed(it->second) && shownValue(it->second, stringField(want, "parameter")))
                    read = &it->second;
            if (!read) continue;
            const std::string now = *shownValue(*read, stringField(want, "parameter"));
            if (!sameValue(now, stringField(want, "value")))
                moved.push_back(stringField(want, "parameter") + " of the " +
                                stringField(want, "plugin_name") + " on " + stringField(want, "track_name") +
                                " now reads " + now + ", not the " + stringField(want, "value") + " I set");
        }
        for (const auto& want : turn.memo["expectedTracks"]) {
            auto now = shownTrackValue(turn, want);
            if (!now) continue;
            const bool pan = stringField(want, "what") == "pan";
            const std::string wanted = stringField(want, "value");
            if (!sameValue(pan ? panNumber(*now) : *now, pan ? panNumber(wanted) : wanted))
                moved.push_back(stringField(want, "track_name") + " " + stringField(want, "what") +
                                " now reads " + *now + ", not the " + wanted + " I set");
        }
        if (!moved.empty())
            return say(lead + text::join(moved, "; ") +
                       ". It was changed since, so I left it as it is rather than write over that.");
        for (const auto& call : undo)
            if (auto changed = chainChangedSinceAdded(turn, call)) return say(lead + *changed);
        std::vector<Call> out;
        for (const auto& call : undo) out.push_back({call["name"].get<std::string>(), call["arguments"]});
        return calls(out);
    }
    // The round's outputs come in the order of its calls; the reads before the writes are passed over.
    std::vector<const std::pair<std::string, Json>*> written;
    for (auto it = turn.outputs.rbegin(); it != turn.outputs.rend() && written.size() < undo.size(); ++it)
        if (it->first != "get_plugin_parameters" && it->first != "get_track_details")
            written.insert(written.begin(), &*it);
    if (written.size() < undo.size()) return say("Nothing came back from Logic for that.");
    std::vector<std::string> done;
    Json failures = Json::array();
    bool gone = false;
    for (std::size_t i = 0; i < undo.size(); ++i) {
        const Json& call = undo[i];
        const std::string tool = call["name"].get<std::string>();
        const Json* out = written[i]->first == tool ? &written[i]->second : nullptr;
        if (!out) return say("Nothing came back from Logic for that.");
        if (tool == "remove_plugin" && stringField(*out, "guard") == "remove_needs_yes") {
            const Json& args = call["arguments"];
            return say(
                lead + "Putting it back means removing " + stringField(args, "plugin_name") + " from " +
                    stringField(args, "track_name") + ", and a removal can't be undone. " + kRemovalQuestion,
                {{"options", Json::array({{{"label", "Yes, remove it"}}, {{"label", "No, keep it"}}})}});
        }
        if (failed(*out)) {
            failures.push_back(call);
            gone = gone || logicGone(*out);
        } else {
            done.push_back(putBackWords(call, *out));
        }
    }
    if (!failures.empty()) {
        // What did not go back is read again: the reply says what Logic shows, never the tool's lines.
        turn.memo["rereadBack"] = {{"done", done}, {"failed", failures}, {"gone", gone}};
        std::vector<Call> reads;
        for (const auto& read : turn.memo["reads"]) reads.push_back({read["name"], read["arguments"]});
        // What a failed call of a chain, a send, a switch or a name was to put back is read as well.
        for (const auto& call : failures)
            if (auto c = changeOfUndo(call)) {
                const Call read = reread(*c, c->plugin);
                if (std::none_of(reads.begin(), reads.end(), [&](const Call& r) {
                        return r.name == read.name && r.arguments == read.arguments;
                    }))
                    reads.push_back(read);
            }
        turn.memo["reads"] = Json::array();
        for (const auto& read : reads)
            turn.memo["reads"].push_back({{"name", read.name}, {"arguments", read.arguments}});
        if (reads.empty()) reads.push_back({"list_tracks", Json::object()});
        return calls(reads);
    }
    std::string words = lead + "Put back. " + text::join(done, "\n");
    if (turn.memo.value("more", false))
        words += "\n\nSay \u201Cput it back\u201D again to undo the change before it.";
    return say(words);
}

// --- plans ----------------------------------------------------------------------------------------

// The moves the demo's plans are made of: what a move does and why, as the card shows them, and the
// one control it sets. A move with no control is one the demo leaves to the user.
struct MoveText {
    const char* plugin;
    const char* change;
    const char* why;
    const char* parameter = nullptr;
    const char* value = nullptr;
    const char* track = nullptr;  // the track it acts on, when that is not the track the user named
};
constexpr MoveText kLiftTopEnd{"Channel EQ", "Set the top band to +3 dB on the Channel EQ already there",
                               "Brings the consonants and air forward", "Band 3 Gain", "+3 dB"};
constexpr MoveText kAddEq{"Channel EQ", "Add a Channel EQ and lift the top end",
                          "Brings the consonants and air forward"};
constexpr MoveText kOpenAttack{"Compressor", "Set the compressor's attack to 30 ms",
                               "Lets the start of each consonant through before the compressor acts",
                               "Attack", "30 ms"};
constexpr MoveText kSteadyLevel{"Compressor", "Set the compressor's threshold to -24 dB",
                                "A steadier level keeps the track on top of the band", "Threshold", "-24 dB"};
constexpr MoveText kMakeUp{"Compressor", "Set the compressor's make-up gain to 5 dB",
                           "Keeps the steadier track as loud as before", "Make Up", "5 dB"};
constexpr MoveText kAddCompressor{"Compressor", "Add a Compressor to steady the level",
                                  "A steadier level keeps the track on top of the band"};
constexpr MoveText kDipLowMids{"Channel EQ",
                               "Set the keys' low band to -2 dB",
                               "Leaves room in the low mids for the track you asked about",
                               "Band 1 Gain",
                               "-2 dB",
                               "Keys"};
constexpr MoveText kCutKeys{"Channel EQ",
                            "Set the Keys' low band to -3 dB",
                            "The keys and the bass pile up in the low mids",
                            "Band 1 Gain",
                            "-3 dB",
                            "Keys"};
constexpr MoveText kTidyBass{"Channel EQ",
                             "Set the bass's low cut to 40 Hz",
                             "Leaves the lowest octave to the kick",
                             "Low Cut Frequency",
                             "40 Hz",
                             "Bass"};
constexpr MoveText kBackingLowCut{"Channel EQ",
                                  "Set the backing vocals' low cut to 150 Hz",
                                  "Vocals carry no useful lows here",
                                  "Low Cut Frequency",
                                  "150 Hz",
                                  "Backing Vox"};
constexpr MoveText kSnareCrack{
    "Channel EQ", "Set the snare's top band to +3 dB", "Gives the hits an edge", "Band 3 Gain", "+3 dB",
    "Snare"};
constexpr MoveText kSnareAttack{"Compressor",
                                "Set the snare compressor's attack to 30 ms",
                                "A fast attack flattens the hit",
                                "Attack",
                                "30 ms",
                                "Snare"};
constexpr MoveText kKickClick{"Channel EQ",
                              "Set the kick's top band to +4 dB for its click",
                              "Lets the kick's attack cut through the bass",
                              "Band 3 Gain",
                              "+4 dB",
                              "Kick"};

// What the user asked a plan for, and the plan that answers it.
enum class PlanKind { brighter, sitBetter, muddy, flatDrums };

// Every move a kind of plan can hold, in the order its plans list them.
std::vector<const MoveText*> movesOf(PlanKind kind) {
    switch (kind) {
        case PlanKind::brighter:
            return {&kLiftTopEnd, &kAddEq, &kOpenAttack};
        case PlanKind::sitBetter:
            return {&kSteadyLevel, &kMakeUp, &kAddCompressor, &kDipLowMids};
        case PlanKind::muddy:
            return {&kCutKeys, &kTidyBass, &kBackingLowCut};
        case PlanKind::flatDrums:
            return {&kSnareCrack, &kSnareAttack, &kKickClick};
    }
    return {};
}

// The kind of plan a title names.
std::optional<PlanKind> kindOfTitle(const std::string& title) {
    if (text::startsWith(title, "Brighter ")) return PlanKind::brighter;
    if (text::endsWith(title, " sitting in the mix")) return PlanKind::sitBetter;
    if (title == "Less mud in the mix") return PlanKind::muddy;
    if (title == "Punchier drums") return PlanKind::flatDrums;
    return std::nullopt;
}

std::string whyOf(const std::string& change) {
    for (auto kind : {PlanKind::brighter, PlanKind::sitBetter, PlanKind::muddy, PlanKind::flatDrums})
        for (const MoveText* m : movesOf(kind))
            if (change == m->change) return m->why;
    return "";
}

struct PlanAsk {
    std::vector<std::string> planTracks;  // the tracks the moves act on (read first)
    std::vector<std::string> listenTo;    // empty: the whole mix
    std::string focus;                    // the track named in the prose, if one
};

std::optional<PlanAsk> planAsk(const Turn& turn, PlanKind kind) {
    const auto names = trackNames(turn);
    auto present = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    PlanAsk ask;
    switch (kind) {
        case PlanKind::brighter:
        case PlanKind::sitBetter: {
            const auto& named = turn.request->tracks;
            if (named.empty() || !present(named.front())) return std::nullopt;
            ask.focus = named.front();
            ask.planTracks = {ask.focus};
            if (kind == PlanKind::sitBetter && ask.focus != "Keys" && present("Keys"))
                ask.planTracks.push_back("Keys");
            ask.listenTo = {ask.focus};
            break;
        }
        case PlanKind::muddy:
            for (const char* name : {"Keys", "Bass", "Backing Vox"})
                if (present(name)) ask.planTracks.push_back(name);
            break;
        case PlanKind::flatDrums:
            for (const char* name : {"Snare", "Kick"})
                if (present(name)) ask.planTracks.push_back(name);
            ask.listenTo = ask.planTracks;
            break;
    }
    if (ask.planTracks.empty()) return std::nullopt;
    return ask;
}

// Each read track's chain: plug-in name → its index on the chain.
std::map<std::string, std::map<std::string, int>> chains(const Turn& turn) {
    std::map<std::string, std::map<std::string, int>> out;
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details || !details->contains("tracks") || !(*details)["tracks"].is_array()) return out;
    for (const auto& d : (*details)["tracks"]) {
        auto& chain = out[stringField(d, "trackName")];
        if (!d.contains("plugins") || !d["plugins"].is_array()) continue;
        int position = 0;
        for (const auto& p : d["plugins"]) {
            const int index =
                p.contains("index") && p["index"].is_number_integer() ? p["index"].get<int>() : position;
            chain.emplace(p.value("name", ""), index);
            ++position;
        }
    }
    return out;
}

// A move left to the user: the demo does not add plug-ins as part of a plan.
Json yoursMove(const MoveText& text, const std::string& track) {
    return {{"plugin", text.plugin},
            {"track", track},
            {"change", text.change},
            {"why", text.why},
            {"status", "yours"}};
}

// A move the demo carries out: its one control written on a plug-in already on the chain.
Json writingMove(const MoveText& text, const std::string& track, int slot) {
    return {{"plugin", text.plugin},
            {"track", track},
            {"change", text.change},
            {"why", text.why},
            {"slot", slot},
            {"writes", Json::array({{{"parameter_name", text.parameter}, {"value", text.value}}})},
            {"status", "planned"}};
}

bool hasWritingMove(const Json& plan) {
    for (const auto& move : plan["moves"])
        if (move.contains("writes")) return true;
    return false;
}

struct Proposal {
    std::string title;
    Json moves = Json::array();
    std::string words;  // what the plan is for, in the reply's prose
};

Proposal propose(PlanKind kind, const PlanAsk& ask, const Turn& turn) {
    const auto chainOf = chains(turn);
    auto slotOf = [&](const std::string& track, const std::string& plugin) -> std::optional<int> {
        auto c = chainOf.find(track);
        if (c == chainOf.end()) return std::nullopt;
        auto p = c->second.find(plugin);
        return p == c->second.end() ? std::nullopt : std::optional<int>(p->second);
    };
    auto planned = [&](const std::string& track) {
        return std::find(ask.planTracks.begin(), ask.planTracks.end(), track) != ask.planTracks.end();
    };
    Proposal p;
    const std::string& track = ask.focus;
    // Each move of the kind in order: written where its plug-in is on the chain, else left to the user
    // when it is one that adds the plug-in.
    const std::map<const MoveText*, const MoveText*> addsFor = {{&kAddEq, &kLiftTopEnd},
                                                                {&kAddCompressor, &kSteadyLevel}};
    for (const MoveText* m : movesOf(kind)) {
        const std::string on = m->track ? m->track : track;
        if (!planned(on)) continue;
        if (auto add = addsFor.find(m); add != addsFor.end()) {
            if (!slotOf(on, m->plugin)) p.moves.push_back(yoursMove(*m, on));
            continue;
        }
        if (auto slot = slotOf(on, m->plugin)) p.moves.push_back(writingMove(*m, on, *slot));
    }
    switch (kind) {
        case PlanKind::brighter:
            p.title = "Brighter " + track;
            p.words = "Here's how I'd make " + track + " brighter.";
            break;
        case PlanKind::sitBetter:
            p.title = track + " sitting in the mix";
            p.words = "Here's how I'd help " + track + " sit in the mix.";
            break;
        case PlanKind::muddy:
            p.title = "Less mud in the mix";
            p.words =
                "The mud comes from the keys and the bass piling up in the low mids. Here's how I'd clear "
                "it.";
            break;
        case PlanKind::flatDrums:
            p.title = "Punchier drums";
            p.words =
                "The drums sound flat because the snare's hits have no edge and the kick's click is lost "
                "under the bass. Here's how I'd give them punch.";
            break;
    }
    return p;
}

// The clips of a listen that answer the ask: the output's for the mix, else the named tracks that came
// through.
std::vector<std::string> chosenClips(const Json& listened, const std::vector<std::string>& listenTo) {
    std::vector<std::string> chosen;
    for (const auto& name : capturedTracks(listened)) {
        const std::string n = lower(name);
        const bool output = n == "stereo out" || n == "master" || n == "output";
        const bool named = std::any_of(listenTo.begin(), listenTo.end(),
                                       [&](const std::string& t) { return lower(t) == n; });
        if (listenTo.empty() ? output : named) chosen.push_back(name);
    }
    return chosen;
}

// The three quick replies under a plan that waits for the user's answer.
Json planOffer(const Json& plan) {
    Json extra = {{"plan", plan}};
    extra["plan"]["state"] = "proposed";
    if (hasWritingMove(plan))
        extra["options"] =
            Json::array({{{"label", "Do it"}}, {{"label", "Listen first"}}, {{"label", "Not now"}}});
    return extra;
}

// A plan is made as the model makes one: read the tracks it acts on, listen, have the ear describe
// what was captured, then propose the moves with quick replies.
Step planTurn(Turn& turn, PlanKind kind) {
    if (!lastOutput(turn, "list_tracks")) return listTracksFirst();
    auto ask = planAsk(turn, kind);
    if (!ask) return whichTrack(turn);
    if (!lastOutput(turn, "get_track_details"))
        return calls({{"get_track_details", {{"track_names", ask->planTracks}}}});
    // A brighter vocal is planned from its chain alone; the other asks are about how it sounds.
    const bool listens = kind != PlanKind::brighter;
    const Json* listened = lastOutput(turn, "listen_to_playback");
    if (listens && !listened) {
        Json args = {{"duration_seconds", 4}, {"start_bar", 0}};
        if (!ask->listenTo.empty()) args["tracks"] = ask->listenTo;
        return calls({{"listen_to_playback", args}});
    }
    std::vector<std::string> heard;
    const Json* analysed = lastOutput(turn, "analyze_audio");
    if (listens && !analysed && !failed(*listened)) {
        auto chosen = chosenClips(*listened, ask->listenTo);
        if (!chosen.empty()) return calls({{"analyze_audio", {{"tracks", chosen}}}});
    }
    if (analysed && !failed(*analysed)) heard = heardLines(*analysed);

    Proposal proposal = propose(kind, *ask, turn);
    const Json plan = {{"title", proposal.title}, {"moves", proposal.moves}};
    std::string prose;
    if (listens)
        prose = heard.empty() ? "I couldn't hear it just now, so this plan goes by the chains.\n\n"
                              : "Here is what I heard:\n" + text::join(heard, "\n") + "\n\n";
    prose += proposal.words;
    prose += hasWritingMove(plan) ? " Shall I go ahead?" : " These moves are yours to make by hand.";
    return say(prose, planOffer(plan));
}

// Whether an item of the thread is one of the agent's replies (not the user's words, a tool call or
// the record of older changes).
bool isReply(const DemoAgent::Ask& ask, std::size_t i) {
    if (i < ask.fromUser.size() && ask.fromUser[i]) return false;
    const std::string& item = ask.historyTexts[i];
    return !text::startsWith(item, "[tool ") && !text::startsWith(item, kLedgerOpening);
}

// The plan the agent proposed last, as the thread's history replays it, while it still waits for a
// yes: nothing was changed since and no plan landed. Its moves come back in the plan's order, each
// with what it does and why, the ones the demo carries out with their writes.
std::optional<Json> proposedPlan(const Turn& turn) {
    static const std::string opening = "[PLAN YOU PROPOSED, awaiting the user's yes: ";
    for (auto it = turn.ask.historyTexts.rbegin(); it != turn.ask.historyTexts.rend(); ++it) {
        if (auto past = parsePastCall(*it); past && past->ok && isChangeTool(past->name)) return std::nullopt;
        if (has(*it, "\n[plan ")) return std::nullopt;
        const auto at = it->find(opening);
        // Only the newest reply's card offers the plan's yes: any reply since ends the wait.
        const auto index = static_cast<std::size_t>(turn.ask.historyTexts.rend() - it) - 1;
        if (at == std::string::npos && isReply(turn.ask, index)) return std::nullopt;
        if (at == std::string::npos) continue;
        std::string title;
        std::vector<Json> written, others;
        bool inOthers = false;
        for (const auto& line : text::split(it->substr(at), "\n")) {
            if (text::startsWith(line, opening)) {
                title = line.substr(opening.size(), line.size() - opening.size() - 1);
            } else if (text::startsWith(line, "set_plugin_parameters ")) {
                auto call = Json::parse(line.substr(22), nullptr, false);
                if (call.is_discarded() || !call.is_object() || !call.contains("params")) continue;
                // One call per plug-in slot: each of its controls is one move.
                for (const auto& param : call["params"]) {
                    Json move = {{"plugin", call.value("plugin_name", "")},
                                 {"track", call.value("track_name", "")},
                                 {"slot", call.value("plugin_index", 0)},
                                 {"writes", Json::array({param})},
                                 {"status", "planned"}};
                    written.push_back(move);
                }
            } else if (text::startsWith(line, "Moves with no ready-made call")) {
                inOthers = true;
            } else if (inOthers && text::startsWith(line, "- ")) {
                const auto colon = line.find(": ");
                if (colon == std::string::npos) continue;
                std::string plugin = line.substr(2, colon - 2);
                if (auto slot = plugin.find(" [slot "); slot != std::string::npos)
                    plugin = plugin.substr(0, slot);
                const std::string change = line.substr(colon + 2);
                others.push_back(
                    {{"plugin", plugin}, {"change", change}, {"why", whyOf(change)}, {"status", "yours"}});
            }
        }
        // Each written control is told by the move of the plan's kind that sets it.
        const auto kind = kindOfTitle(title);
        std::vector<std::pair<std::size_t, Json>> ordered;  // the move's place in its kind, the move
        const auto texts = kind ? movesOf(*kind) : std::vector<const MoveText*>{};
        for (auto& move : written) {
            const std::string parameter = move["writes"][0].value("parameter_name", "");
            std::size_t place = texts.size();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const MoveText& m = *texts[i];
                if (!m.parameter || m.plugin != move.value("plugin", "") ||
                    lower(m.parameter) != lower(parameter))
                    continue;
                if (m.track && lower(m.track) != lower(move.value("track", ""))) continue;
                place = i;
                break;
            }
            move["change"] = place < texts.size()
                                 ? texts[place]->change
                                 : "Set " + parameter + " to " + move["writes"][0].value("value", "");
            move["why"] = place < texts.size() ? texts[place]->why : "";
            ordered.emplace_back(place, move);
        }
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Json plan = {{"title", title}, {"moves", Json::array()}};
        for (auto& [place, move] : ordered) plan["moves"].push_back(move);
        for (auto& move : others) plan["moves"].push_back(move);
        return plan;
    }
    return std::nullopt;
}

// The set_plugin_parameters calls that carry a plan out, one per plug-in slot, with the plan's moves
// each covers.
struct PlanCall {
    Json call;
    std::vector<std::size_t> moves;
};
std::vector<PlanCall> planCalls(const Json& plan) {
    std::vector<PlanCall> out;
    const Json& moves = plan["moves"];
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const Json& move = moves[i];
        if (!move.contains("writes")) continue;
        const std::string track = move.value("track", "");
        const std::string plugin = move.value("plugin", "");
        const int slot = move.value("slot", 0);
        auto same = std::find_if(out.begin(), out.end(), [&](const PlanCall& c) {
            return c.call["track_name"] == track && c.call["plugin_name"] == plugin &&
                   c.call["plugin_index"] == slot;
        });
        if (same == out.end()) {
            out.push_back({{{"track_name", track},
                            {"plugin_name", plugin},
                            {"plugin_index", slot},
                            {"params", Json::array()}},
                           {}});
            same = std::prev(out.end());
        }
        for (const auto& w : move["writes"]) same->call["params"].push_back(w);
        same->moves.push_back(i);
    }
    return out;
}

// A value as the user reads it: a positive level with its plus sign ("3.0 dB" is "+3.0 dB").
std::string signedValue(const std::string& shown) {
    const std::string v = text::trim(shown);
    const auto n = number(v);
    if (n && *n > 0 && v[0] != '+' && has(lower(v), "db")) return "+" + v;
    return v;
}

// The controls a set_plugin_parameters output reports written, in the user's words, one line each:
// "Lead Vox: Channel EQ Band 3 Gain 0.0 dB → +3.0 dB".
std::string landedWrites(const Json& output, const std::string& track, const std::string& plugin) {
    static const std::string arrow = " \u2192 ";
    std::vector<std::string> lines;
    for (const auto& raw : text::split(stringField(output, "message"), "\n")) {
        if (!text::startsWith(raw, "OK ")) continue;
        std::string line = text::trim(raw.substr(3));
        const auto colon = line.find(": ");
        // The write's own words may name the control again.
        if (colon != std::string::npos) {
            const std::string again = line.substr(0, colon + 2);
            if (line.compare(colon + 2, again.size(), again) == 0) line.erase(colon + 2, again.size());
        }
        const auto to = line.find(arrow);
        if (colon == std::string::npos || to == std::string::npos || to < colon) continue;
        std::string after = line.substr(to + arrow.size());
        after = after.substr(0, std::min(after.find(" ("), after.find(" |")));
        lines.push_back(track + ": " + plugin + " " + line.substr(0, colon) + " " +
                        signedValue(line.substr(colon + 2, to - colon - 2)) + arrow + signedValue(after));
    }
    if (lines.empty()) lines.push_back(track + ": the " + plugin + " took every change.");
    return text::join(lines, "\n");
}

// Whether a set_plugin_parameters output reports this control written.
bool wroteControl(const Json& output, const std::string& parameter) {
    if (failed(output)) return false;
    for (const auto& line : text::split(stringField(output, "message"), "\n"))
        if (text::startsWith(line, "OK") && text::startsWith(text::trim(line.substr(2)), parameter + ":"))
            return true;
    return false;
}

// The user's yes to a plan: every move the demo offered to make is carried out, each plug-in read
// first as every write is, all writes in one round; the reply carries the plan as it landed, each
// move with its status.
Step carryOutPlan(Turn& turn) {
    const Json& plan = turn.memo["plan"];
    const auto groups = planCalls(plan);
    if (groups.empty())
        return say("None of that plan's moves is one I can make from here; they are yours to set by hand.");
    // The plug-ins read, in the order of the calls (one read per track and plug-in).
    std::vector<std::pair<std::string, std::string>> reads;
    for (const auto& g : groups) {
        std::pair<std::string, std::string> key{g.call["track_name"].get<std::string>(),
                                                g.call["plugin_name"].get<std::string>()};
        if (std::find(reads.begin(), reads.end(), key) == reads.end()) reads.push_back(key);
    }
    auto lastOutputs = [&](const std::string& tool, std::size_t count) {
        std::vector<const Json*> found;
        for (auto it = turn.outputs.rbegin(); it != turn.outputs.rend() && found.size() < count; ++it)
            if (it->first == tool) found.insert(found.begin(), &it->second);
        return found;
    };
    if (!turn.memo.contains("reading")) {
        turn.memo["reading"] = true;
        std::vector<Call> out;
        for (const auto& [track, plugin] : reads)
            out.push_back({"get_plugin_parameters", {{"track_name", track}, {"plugin_name", plugin}}});
        return calls(out);
    }
    if (!turn.memo.contains("writing")) {
        turn.memo["writing"] = true;
        const auto readOutputs = lastOutputs("get_plugin_parameters", reads.size());
        Json unread = Json::object();
        std::vector<Call> out;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::pair<std::string, std::string> key{groups[g].call["track_name"].get<std::string>(),
                                                    groups[g].call["plugin_name"].get<std::string>()};
            const auto r =
                static_cast<std::size_t>(std::find(reads.begin(), reads.end(), key) - reads.begin());
            const Json* read = r < readOutputs.size() ? readOutputs[r] : nullptr;
            if (!read || failed(*read)) {
                unread[std::to_string(g)] =
                    read != nullptr && logicGone(*read);  // Logic gone, or only unread
                continue;
            }
            out.push_back({"set_plugin_parameters", groups[g].call});
        }
        turn.memo["unread"] = unread;
        if (!out.empty()) return calls(out);
    }
    const Json& unread = turn.memo["unread"];
    std::size_t writes = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) writes += unread.contains(std::to_string(g)) ? 0 : 1;
    const auto writeOutputs = lastOutputs("set_plugin_parameters", writes);
    // Each write's output, by its group.
    std::map<std::size_t, const Json*> outputOf;
    {
        std::size_t w = 0;
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (!unread.contains(std::to_string(g)) && w < writeOutputs.size())
                outputOf[g] = writeOutputs[w++];
    }
    auto groupLanded = [&](std::size_t g) {
        const auto it = outputOf.find(g);
        if (it == outputOf.end()) return false;
        for (std::size_t i : groups[g].moves)
            for (const auto& write : plan["moves"][i]["writes"])
                if (!wroteControl(*it->second, write.value("parameter_name", ""))) return false;
        return true;
    };
    // A step that failed is read again: what it shows is what the reply says, never the tool's lines.
    std::vector<std::size_t> failedGroups;
    for (const auto& [g, out] : outputOf)
        if (!groupLanded(g)) failedGroups.push_back(g);
    if (!failedGroups.empty() && !turn.memo.contains("rereading")) {
        turn.memo["rereading"] = true;
        std::vector<Call> out;
        for (std::size_t g : failedGroups)
            out.push_back({"get_plugin_parameters",
                           {{"track_name", groups[g].call["track_name"]},
                            {"plugin_name", groups[g].call["plugin_name"]}}});
        return calls(out);
    }
    const auto rereads = lastOutputs("get_plugin_parameters", failedGroups.size());
    // The calls run in their order: the first that did not land, up to the first that found Logic gone,
    // was running when it quit (a call cut short can answer anything), and every later one that found it
    // gone never started.
    const bool goneAnswered =
        std::any_of(outputOf.begin(), outputOf.end(), [&](const auto& o) { return logicGone(*o.second); });
    std::size_t running = groups.size();
    for (const auto& [g, out] : outputOf)
        if (goneAnswered && running == groups.size() && !groupLanded(g)) running = g;
    bool logicQuit = goneAnswered;
    for (const Json* r : rereads) logicQuit = logicQuit || logicGone(*r);
    // The plug-ins as read before the writes, for what a failed step left.
    const auto before = [&] {
        std::vector<const Json*> found;
        for (const auto& [called, output] : turn.outputs)
            if (called == "get_plugin_parameters" && found.size() < reads.size()) found.push_back(&output);
        return found;
    }();
    Json moves = plan["moves"];
    std::vector<std::string> words, quitWords;
    bool anyDone = false;
    // A move whose control may have changed, or reads a value nobody asked for: not "left as it was".
    auto unsure = [&](std::size_t i, const std::string& why) {
        moves[i]["status"] = "unsure";
        moves[i]["why"] = why;
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string plugin = groups[g].call["plugin_name"].get<std::string>();
        const std::string track = groups[g].call["track_name"].get<std::string>();
        if (const auto key = std::to_string(g); unread.contains(key)) {
            words.push_back(unread[key].get<bool>()
                                ? "Logic Pro isn't running, so I couldn't read the " + plugin + " on " +
                                      track + " and left it alone."
                                : "I couldn't read the " + plugin + " on " + track + ", so I left it alone.");
            for (std::size_t i : groups[g].moves) moves[i]["status"] = "failed";
            continue;
        }
        if (!outputOf.count(g)) {
            for (std::size_t i : groups[g].moves) moves[i]["status"] = "failed";
            continue;
        }
        if (groupLanded(g)) {
            for (std::size_t i : groups[g].moves) moves[i]["status"] = "done";
            anyDone = true;
            words.push_back(landedWrites(*outputOf[g], track, plugin));
            continue;
        }
        const auto at = static_cast<std::size_t>(std::find(failedGroups.begin(), failedGroups.end(), g) -
                                                 failedGroups.begin());
        const Json* reread = at < rereads.size() ? rereads[at] : nullptr;
        const bool readAgain = reread && !failed(*reread) && !logicGone(*reread);
        const bool neverStarted = g > running && logicGone(*outputOf[g]);
        if (neverStarted && !readAgain) {
            quitWords.push_back("Logic Pro had quit by then, so I left the " + plugin + " on " + track +
                                " as it was.");
            for (std::size_t i : groups[g].moves) moves[i]["status"] = "failed";
            continue;
        }
        const auto r = static_cast<std::size_t>(
            std::find(reads.begin(), reads.end(), std::make_pair(track, plugin)) - reads.begin());
        const Json* was = r < before.size() ? before[r] : nullptr;
        std::vector<std::string> controls, lines;
        for (std::size_t i : groups[g].moves) {
            std::string status = "done", why;
            for (const auto& write : moves[i]["writes"]) {
                const std::string parameter = write.value("parameter_name", "");
                const std::string wanted = write.value("value", "");
                controls.push_back(parameter);
                const auto now = readAgain ? shownValue(*reread, parameter) : std::nullopt;
                const auto then = was ? shownValue(*was, parameter) : std::nullopt;
                const std::string subject = parameter + " of the " + plugin + " on " + track;
                if (!now) {
                    status = "unsure";
                    why = logicQuit ? "Logic Pro quit while this was being written, so it may have changed."
                                    : "I couldn't read it back, so it may have changed.";
                    continue;
                }
                if (sameValue(*now, wanted)) {
                    lines.push_back(subject + " now reads " + *now + ".");
                } else if (then && sameValue(*then, *now)) {
                    if (status == "done") status = "failed";
                    lines.push_back(subject + " still reads " + *now + ": that change didn't land.");
                } else {
                    status = "unsure";
                    why = parameter + " now reads " + *now + ", not the " + wanted + " I asked for.";
                    lines.push_back(subject + " reads " + *now + ", not the " + wanted + " I asked for.");
                }
            }
            if (status == "unsure")
                unsure(i, why);
            else
                moves[i]["status"] = status;
        }
        if (!readAgain) {
            const std::string list = text::join(controls, " and ");
            if (logicQuit)
                quitWords.push_back("Logic Pro quit while I was changing the " + plugin + " on " + track +
                                    ". I couldn't read its " + list + " back, so " +
                                    (controls.size() > 1 ? "they" : "it") + " may have changed.");
            else
                words.push_back("The " + plugin + " on " + track +
                                " reported a problem, and I couldn't read its " + list + " back, so " +
                                (controls.size() > 1 ? "they" : "it") + " may have changed.");
        } else {
            words.push_back("The " + plugin + " on " + track + " reported a problem, so I read it again. " +
                            text::join(lines, " "));
        }
    }
    if (!quitWords.empty()) {
        // What landed before Logic quit, then the steps it stopped.
        if (!words.empty()) words.insert(words.begin(), "Before Logic Pro quit, this landed:");
        words.insert(words.end(), quitWords.begin(), quitWords.end());
    }
    std::string prose = text::join(words, "\n\n");
    if (anyDone)
        prose += "\n\nSay \u201Cput it back\u201D to undo these changes one at a time, newest first.";
    return say(prose,
               {{"plan", {{"title", plan.value("title", "")}, {"moves", moves}, {"state", "landed"}}}});
}

// "Listen first" under a plan: listen to the tracks the plan acts on, say what was heard and offer the
// plan again.
Step listenBeforePlan(Turn& turn, const Json& plan) {
    std::vector<std::string> tracks;
    for (const auto& move : plan["moves"])
        if (auto t = move.value("track", "");
            !t.empty() && std::find(tracks.begin(), tracks.end(), t) == tracks.end())
            tracks.push_back(t);
    const Json* listened = lastOutput(turn, "listen_to_playback");
    if (!listened) {
        Json args = {{"duration_seconds", 4}, {"start_bar", 0}};
        if (!tracks.empty()) args["tracks"] = tracks;
        return calls({{"listen_to_playback", args}});
    }
    const Json* analysed = lastOutput(turn, "analyze_audio");
    if (!analysed && !failed(*listened)) {
        auto chosen = chosenClips(*listened, tracks);
        if (!chosen.empty()) return calls({{"analyze_audio", {{"tracks", chosen}}}});
    }
    std::vector<std::string> heard;
    if (analysed && !failed(*analysed)) heard = heardLines(*analysed);
    std::string prose = heard.empty() ? "I couldn't hear " + text::join(tracks, " or ") + " just now."
                                      : "Here is what I heard:\n" + text::join(heard, "\n");
    prose += hasWritingMove(plan) ? "\n\nThe plan is still ready. Shall I go ahead?"
                                  : "\n\nThe plan's moves are yours to make by hand.";
    return say(prose, planOffer(plan));
}

// A question about a track's level or pan, answered from what the Mixer shows now.
Step answerQuestion(Turn& turn) {
    const DemoRequest& asked = *turn.request;
    const Json* details = lastOutput(turn, "get_track_details");
    if (!details) return calls({{"get_track_details", {{"track_names", asked.tracks}}}});
    std::vector<std::string> said;
    const auto faders = fadersRead(*details);
    for (const auto& name : asked.tracks) {
        if (asked.asked == "plugins") {
            const auto chain = chainRead(*details, name);
            std::vector<std::string> plugins;
            if (chain && details->contains("tracks"))
                for (const auto& d : (*details)["tracks"])
                    if (lower(stringField(d, "trackName")) == lower(name) && d.contains("plugins"))
                        for (const auto& p : d["plugins"])
                            plugins.push_back(stringField(p, "name") +
                                              (p.value("isBypassed", false) ? " (bypassed)" : ""));
            said.push_back(!chain ? "I couldn't read the plug-ins on " + name + "."
                           : plugins.empty()
                               ? name + " has no plug-ins."
                               : name + " has " + text::join(plugins, ", ") + ", in that order.");
            continue;
        }
        if (asked.asked == "pan") {
            std::optional<std::string> where;
            if (details->contains("tracks") && (*details)["tracks"].is_array())
                for (const auto& d : (*details)["tracks"])
                    if (lower(stringField(d, "trackName")) == lower(name) && d.contains("pan")) {
                        const Json& pan = d["pan"];
                        const std::string shown =
                            pan.is_number() ? text::formatNumber(pan.get<double>()) : stringField(d, "pan");
                        where = panInWords(panNumber(shown));
                    }
            said.push_back(
                where ? name + (*where == "center" ? " sits in the center." : " is panned " + *where + ".")
                      : "I couldn't read where " + name + " is panned.");
            continue;
        }
        const auto f = faders.find(lower(name));
        if (f == faders.end())
            said.push_back("I couldn't read the fader of " + name + ".");
        else if (f->second.bottom)
            said.push_back(name + " is at the bottom of its fader (-\u221E dB).");
        else
            said.push_back(name + " is at " + (*f->second.db > 0 ? "+" : "") + formatDb(*f->second.db) + ".");
    }
    return say(text::join(said, " "));
}

// Whether the reply at `i` answered the user asking whether the demo would take a yes ("can you
// confirm?"): it names that yes, so what waited for one still waits.
bool askedBackForYes(const DemoAgent::Ask& ask, std::size_t i) {
    for (std::size_t j = i; j-- > 0;) {
        if (j >= ask.fromUser.size() || !ask.fromUser[j]) continue;
        const auto asked = readRequest(ask.historyTexts[j], std::nullopt);
        return asked.route == DemoRequest::Route::ask && asked.asksYes;
    }
    return false;
}

// The newest removal that asked for a yes, with the yes added to its arguments, while its question is
// still the newest reply: the user's no, another change, a plan or any other reply since ends the wait.
std::optional<Json> waitingRemoval(const Turn& turn) {
    const auto& history = turn.ask.historyTexts;
    for (std::size_t i = history.size(); i-- > 0;) {
        const bool user = i < turn.ask.fromUser.size() && turn.ask.fromUser[i];
        if (user && readRequest(history[i], std::nullopt).route == DemoRequest::Route::no) break;
        if (has(history[i], "[PLAN YOU PROPOSED")) break;
        if (isReply(turn.ask, i) && !has(history[i], kRemovalQuestion) && !askedBackForYes(turn.ask, i))
            break;
        auto past = parsePastCall(history[i]);
        if (!past) continue;
        if (past->name != "remove_plugin") {
            if (past->ok && isChangeTool(past->name)) break;
            continue;
        }
        if (past->ok) break;
        Json args = past->arguments.is_object() ? past->arguments : Json::object();
        args["user_confirmed"] = true;
        return args;
    }
    return std::nullopt;
}

// The words asked back. When they name a yes, what waits for it keeps waiting (a plan is offered again
// with its card); with nothing waiting, no yes is named.
Step askBack(Turn& turn) {
    const DemoRequest& asked = *turn.request;
    if (!asked.asksYes || waitingRemoval(turn)) return say(asked.reply);
    if (auto plan = proposedPlan(turn)) return say(asked.reply, planOffer(*plan));
    return say("There's nothing waiting for a yes. " + DemoAgent::helpText());
}

Step confirmRemoval(Turn& turn) {
    if (turn.memo.contains("plan")) return carryOutPlan(turn);
    if (!turn.memo.contains("removal")) {
        if (auto removal = waitingRemoval(turn)) turn.memo["removal"] = *removal;
        if (!turn.memo.contains("removal")) {
            auto plan = proposedPlan(turn);
            // "Yes, remove it" answers a removal's question only, never a plan's. A plan that still waits
            // is offered again with its card, so the yes this reply names still answers it.
            if (hasWord(lower(turn.ask.message), "remove")) {
                const std::string none = "There's no removal waiting for a yes.";
                if (!plan) return say(none);
                return say(
                    none + (hasWritingMove(*plan) ? " To carry out the plan, say \u201CYes, do it\u201D."
                                                  : " The plan's moves are yours to make by hand."),
                    planOffer(*plan));
            }
            if (plan) {
                turn.memo["plan"] = *plan;
                return carryOutPlan(turn);
            }
            return say("There's nothing waiting for a yes. " + DemoAgent::helpText());
        }
        return calls({{"remove_plugin", turn.memo["removal"]}});
    }
    DemoChange removal;
    removal.action = DemoChange::Action::removePlugin;
    removal.tracks = {stringField(turn.memo["removal"], "track_name")};
    removal.plugin = stringField(turn.memo["removal"], "plugin_name");
    return afterChange(turn, "remove_plugin", &removal);
}

}  // namespace

std::string DemoAgent::helpText() {
    return "I'm the demo agent: I follow plain English requests on the simulated Logic. Try for example:\n"
           "- \u201Clist the tracks\u201D or \u201Cdescribe the tracks\u201D\n"
           "- \u201Cset the bass to -6 dB\u201D or \u201Cturn the keys up 3 dB\u201D\n"
           "- \u201Cpan the keys left 30\u201D, \u201Cmute the snare\u201D, \u201Csolo the lead vox\u201D\n"
           "- \u201Cadd a limiter to the bass\u201D, \u201Cbypass the compressor on the lead vox\u201D\n"
           "- \u201Cset the compressor threshold on the lead vox to -24 dB\u201D\n"
           "- \u201Cmove the compressor on the lead vox before the eq\u201D, \u201Cremove the de-esser from "
           "the lead vox\u201D\n"
           "- \u201Csend the keys to the vocal verb at -15 dB\u201D\n"
           "- \u201Crename the keys to Piano\u201D\n"
           "- \u201Clisten to the lead vox\u201D or \u201Clisten to the mix\u201D\n"
           "- \u201Cput it back\u201D to undo my last change, \u201Cmake my vocal brighter\u201D for a plan";
}

DemoAgent::Step DemoAgent::next(Turn& turn) {
    const std::string& message = turn.ask.message;
    if (looksNonEnglish(message)) return say("The demo agent speaks English only. " + helpText());
    // The message is read once, whole; the tracks are read first when its words need them.
    if (!turn.request) {
        const Json* list = lastOutput(turn, "list_tracks");
        // Words that name tracks cannot be read against a list Logic did not give, nor against an empty
        // one (as Logic shows right after it is reopened): nothing is read or changed then.
        if (list && (failed(*list) || trackNames(turn).empty()))
            return say(
                std::string(logicGone(*list)
                                ? "Logic Pro isn't running, so I couldn't read the tracks of the song. "
                                : "I couldn't read the tracks of the song just now. ") +
                "I changed nothing; ask again once Logic shows the song.");
        DemoRequest reading =
            list ? readRequest(message, trackNames(turn)) : readRequest(message, std::nullopt);
        if (reading.route == DemoRequest::Route::tracksNeeded) return listTracksFirst();
        turn.request = std::move(reading);
    }
    const DemoRequest& request = *turn.request;
    using Route = DemoRequest::Route;
    switch (request.route) {
        case Route::yes:
            return confirmRemoval(turn);
        case Route::no:
            return say("All right, I left everything as it is.");
        case Route::listenFirst:
            if (auto plan = proposedPlan(turn)) return listenBeforePlan(turn, *plan);
            return listen(turn);
        case Route::undo:
            return putItBack(turn);
        case Route::plan:
            switch (request.plan) {
                case DemoRequest::Plan::brighter:
                    return planTurn(turn, PlanKind::brighter);
                case DemoRequest::Plan::sitBetter:
                    return planTurn(turn, PlanKind::sitBetter);
                case DemoRequest::Plan::muddy:
                    return planTurn(turn, PlanKind::muddy);
                case DemoRequest::Plan::flatDrums:
                    return planTurn(turn, PlanKind::flatDrums);
            }
            break;
        case Route::listen:
            return listen(turn);
        case Route::question:
            return answerQuestion(turn);
        case Route::list:
            return listOrDescribe(turn, false);
        case Route::describe:
            return listOrDescribe(turn, true);
        case Route::change:
            return change(turn);
        case Route::ask:
            return askBack(turn);
        case Route::unknown:
        case Route::tracksNeeded:
            break;
    }
    return say("I didn't follow that. " + helpText());
}

std::string DemoAgent::titleFor(const std::string& titleRequest) {
    // The request reads "User: <message>\nAssistant: <reply>"; the title is the message's first
    // clause, at most six words, with a capital first letter. A point or a comma between two digits
    // is a number's ("-6.5 dB", "12,5"), not a clause's end.
    std::string said = titleRequest;
    if (text::startsWith(said, "User: ")) said = said.substr(6);
    said = said.substr(0, said.find('\n'));
    auto digit = [&](std::size_t i) {
        return i < said.size() && std::isdigit(static_cast<unsigned char>(said[i]));
    };
    std::size_t end = 0;
    for (; end < said.size(); ++end) {
        const char c = said[end];
        if (std::string_view(",.?!;:").find(c) == std::string_view::npos) continue;
        const bool inNumber = (c == '.' || c == ',') && end > 0 && digit(end - 1) && digit(end + 1);
        if (!inNumber) break;
    }
    said.resize(end);
    std::vector<std::string> words;
    for (const auto& word : text::split(text::trim(said), " "))
        if (!word.empty() && words.size() < 6) words.push_back(word);
    std::string title = text::join(words, " ");
    if (title.empty()) return "Mixing chat";
    if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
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
    // The live readings the composer attaches follow the user's words under their own mark; every word
    // before it is the user's, blank lines and all.
    if (auto cut = ask.message.rfind(kSnapshotMark); cut != std::string::npos)
        ask.message = ask.message.substr(0, cut);
    ask.message = text::trim(ask.message);
    for (std::size_t i = 0; i < *last; ++i) {
        ask.historyTexts.push_back(firstText(input[i]));
        ask.fromUser.push_back(input[i].is_object() && input[i].value("role", "") == "user");
    }
    return ask;
}

DemoAgent::DemoAgent() {
    std::random_device device;
    char stem[9];
    std::snprintf(stem, sizeof stem, "%08x", static_cast<unsigned>(device()));
    idStem_ = stem;
}

std::string DemoAgent::callId(Turn& turn) const {
    return "call_" + idStem_ + "_" + std::to_string(turn.number) + "_" + std::to_string(turn.nextCall++);
}

void DemoAgent::hold(const std::string& responseId, const Turn& turn) {
    turns_[responseId] = turn;
    heldOrder_.push_back(responseId);
    while (heldOrder_.size() > kTurnsKept) {
        turns_.erase(heldOrder_.front());
        heldOrder_.pop_front();
    }
}

std::size_t DemoAgent::turnsHeld() {
    std::lock_guard lock(mutex_);
    return turns_.size();
}

ScriptedReply DemoAgent::answer(Turn& turn, const std::string& responseId) {
    Step step = next(turn);
    ++turn.round;
    if (!step.calls.empty()) {
        std::vector<StandInBackend::FunctionCall> out;
        for (auto& call : step.calls) {
            const std::string id = callId(turn);
            turn.callNames[id] = call.name;
            out.push_back({id, call.name, call.arguments});
        }
        hold(responseId, turn);
        return StandInBackend::functionCalls(responseId, out);
    }
    Json args = {{"prose", step.prose}};
    if (step.extra.is_object())
        for (const auto& [key, value] : step.extra.items()) args[key] = value;
    const std::string id = callId(turn);
    turn.callNames[id] = "respond";
    hold(responseId, turn);
    return StandInBackend::functionCalls(responseId, {{id, "respond", args}});
}

ScriptedReply DemoAgent::reply(const RecordedRequest& request) {
    const Json body = request.json();
    std::lock_guard lock(mutex_);
    const std::string responseId = "resp-demo-" + std::to_string(nextResponse_++);
    // A chat's title is asked for apart from its turns: name it by the user's first words.
    if (body.is_object() && body.value("kind", "") == "title") {
        auto ask = readAsk(body);
        return StandInBackend::message(responseId, titleFor(ask ? ask->message : std::string{}));
    }
    const bool later =
        body.is_object() && body.contains("previous_response_id") && body["previous_response_id"].is_string();
    if (!later) {
        auto ask = readAsk(body);
        Turn turn;
        turn.ask = ask ? *ask : Ask{};
        turn.number = nextTurn_++;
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
        const std::string id = callId(turn);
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
