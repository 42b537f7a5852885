/*
 * Builds two pieces of plain text for the model: a list of changes made earlier in a chat, and a
 * treatment plan restated for the user's answer. The list filters conversation entries by tool
 * name and outcome, keeps their order and leaves out the oldest ones past a limit. The plan text
 * depends on the plan's state: a proposed plan is spelled out as calls to send, while one in
 * another state shrinks to a one-line note. No state is kept between calls.
 */
#include <fmt/format.h>

#include "base/Text.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/ModelInputText.hpp"

namespace velmora {

namespace {

using modeltext::oneLine;

// An entry without a success flag counts as succeeded. A failed one is kept if
// changedSomeTargets() holds, so that a partly applied change is still listed.
bool isRecordedChange(const ConversationEntry& e) {
    if (e.role != ConversationRole::toolCall || !e.toolName) return false;
    if (!e.succeeded.value_or(true) && !e.changedSomeTargets()) return false;
    const std::string& name = *e.toolName;
    // This has to come before the prefix test, which would otherwise accept the name as one of the
    // "set_" tools.
    if (name == "set_folder_expanded") return false;
    return text::startsWith(name, "set_") || name == "add_plugin" || name == "remove_plugin" ||
           name == "reorder_plugin" || name == "rename_track";
}

// Prefers a non-empty "message" string from the result JSON. Text that doesn't parse, isn't an
// object or lacks that string falls back to the summary; with neither, the result is empty and the
// caller leaves out its "result:" part.
std::string changeResult(const ConversationEntry& e) {
    if (e.resultJSON) {
        auto parsed = json::parse(*e.resultJSON);
        if (parsed && parsed->is_object()) {
            auto it = parsed->find("message");
            if (it != parsed->end() && it->is_string() && !it->get<std::string>().empty())
                return it->get<std::string>();
        }
    }
    return e.summary.value_or("");
}

}  // namespace

std::optional<std::string> BackendChatRequestBuilder::changeLedger(
    const std::vector<ConversationEntry>& entries, std::size_t maxChanges) {
    // The pointers refer to elements of the caller's vector, which must stay unchanged until the
    // lines are built.
    std::vector<const ConversationEntry*> changes;
    for (const auto& e : entries)
        if (isRecordedChange(e)) changes.push_back(&e);
    if (changes.empty()) return std::nullopt;

    std::vector<std::string> lines{
        "[CHANGES YOU MADE EARLIER IN THIS CHAT, before the messages below, oldest first. The talk around "
        "them is "
        "no longer in view, these records are. A later line on the same control replaces an earlier one. Use "
        "them "
        "for \"what did you change\", for undo, and before judging a track you already treated.]"};
    // The comparison keeps the unsigned subtraction from wrapping. With 12 changes and a limit of
    // 10, 2 are skipped and the loop starts at index 2, the third oldest; with 8 changes nothing
    // is skipped.
    std::size_t skipped = changes.size() > maxChanges ? changes.size() - maxChanges : 0;
    if (skipped > 0) lines.push_back(fmt::format("({} older change(s) not listed)", skipped));
    for (std::size_t i = skipped; i < changes.size(); ++i) {
        const auto& e = *changes[i];
        // Each change is one line: texts that could break it are flattened.
        std::string line = "- " + oneLine(*e.toolName);
        std::string args = e.arguments ? text::trim(*e.arguments) : std::string();
        // The cut comes before the flattening, so the limit applies to the trimmed original text.
        if (!args.empty()) line += " " + oneLine(modeltext::cut(args, 300, "…"));
        std::string result = text::trim(changeResult(e));
        if (!result.empty()) line += " | result: " + oneLine(modeltext::cut(result, 500, " [trimmed]"));
        lines.push_back(line);
    }
    return text::join(lines, "\n");
}

std::string BackendChatRequestBuilder::planReplay(const TreatmentPlan& plan) {
    if (plan.state != "proposed")
        return fmt::format("[plan {}: {}, {} move(s)]", oneLine(plan.state), oneLine(plan.title),
                           plan.moves.size());

    // One call to come: the writes of all ready moves aimed at the same plugin slot on the same
    // track.
    struct Group {
        std::string track;
        std::string plugin;
        std::int64_t slot = 0;
        Json params = Json::array();
    };
    std::vector<Group> groups;
    // Maps a key to a position in groups. The vector keeps the order in which targets first appear
    // in the plan, which the map alone would lose by sorting.
    std::map<std::string, std::size_t> groupIndex;
    std::vector<std::string> others;
    for (const auto& move : plan.moves) {
        // A move becomes a call only with a track, a slot and at least one write; otherwise it is
        // listed as text for the model to carry out.
        bool ready = move.track && move.slot && move.writes && !move.writes->empty();
        if (!ready) {
            std::string line = "- " + oneLine(move.plugin);
            if (move.slot) line += fmt::format(" [slot {}]", *move.slot);
            others.push_back(line + ": " + oneLine(move.change));
            continue;
        }
        // Lowercasing lets "Vox" and "vox" share a call, which uses the spelling seen first. The
        // slot keeps two copies of one plugin apart.
        std::string key =
            fmt::format("{}|{}|{}", text::lowercase(*move.track), text::lowercase(move.plugin), *move.slot);
        // groups.size() is the index the new group is about to get, so the push must follow
        // directly. For a known key emplace changes nothing and returns the existing index.
        auto [it, inserted] = groupIndex.emplace(key, groups.size());
        if (inserted) groups.push_back(Group{*move.track, move.plugin, *move.slot, Json::array()});
        for (const auto& w : *move.writes)
            groups[it->second].params.push_back(
                Json{{"parameter_name", w.parameterName}, {"value", w.value}});
    }

    std::vector<std::string> lines{"[PLAN YOU PROPOSED, awaiting the user's yes: " + oneLine(plan.title) +
                                   "]"};
    for (const auto& g : groups) {
        Json call{{"track_name", g.track},
                  {"plugin_name", g.plugin},
                  {"plugin_index", g.slot},
                  {"params", g.params}};
        // Compact, keys sorted, never throws; JSON escapes keep the call on one line.
        lines.push_back("set_plugin_parameters " + json::dumpCompact(call));
    }
    if (!others.empty()) {
        lines.push_back("Moves with no ready-made call (make them with the right tool):");
        lines.insert(lines.end(), others.begin(), others.end());
    }
    lines.push_back(
        "[On a yes: send exactly these calls, all of them in ONE round, with no get_plugin_parameters first "
        "and no "
        "values re-derived. Then report the plan as landed, with no listen: the user listens next. A reply "
        "that "
        "asks something instead of answering is not a yes: answer it, make no writes, and the plan stays "
        "open.]");
    return text::join(lines, "\n");
}

}  // namespace velmora
