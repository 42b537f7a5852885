/*
 * Answers a request for the list of installed plugins from a single inventory scan. The
 * third-party and built-in figures in the message come from the full scan, while the rows sent
 * back are those whose names match the query words, or the whole scan when there are no words. The
 * full scan also reaches the caller through an output parameter. The finished message goes to the
 * tool record, the conversation store and the JSON output, where rows are deduplicated and capped.
 */
#include <set>

#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ConversationRole.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "plugins/PluginInventoryService.hpp"

namespace velmora {

using json::Json;

namespace {
constexpr std::size_t kListCut = 200;
constexpr std::size_t kSampleSize = 8;
}  // namespace

AgentToolOutputPayload ChatToolExecutor::makePluginInventoryToolOutput(
    const std::string& callID, const std::string& status,
    const std::optional<InstalledPluginInventory>& inventory, const std::string& message) {
    PluginInventoryToolResult result;
    result.status = status;
    result.message = message;
    if (inventory) {
        result.totalCount = inventory->totalCount;
        // Keyed on the exact name and format, so a plugin installed in two formats keeps two rows
        // while a repeated pair is dropped. The cap is tested against rows kept, not rows visited:
        // 205 rows with 5 repeats still yield all 200 distinct ones.
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& row : inventory->plugins) {
            if (result.plugins.size() == kListCut) break;
            if (seen.insert({row.name, rawValue(row.format)}).second)
                result.plugins.push_back({row.name, row.format});
        }
    }
    auto text = json::dumpCompact(result.toJson());
    return {callID, text, std::nullopt};
}

AgentToolOutputPayload ChatToolExecutor::executePluginInventoryTool(
    const std::string& callID, std::string_view argumentsJSON, const ChatRequest& /*request*/,
    const std::string& threadID, std::optional<InstalledPluginInventory>& installedPlugins,
    std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "list_installed_plugins";
    // Written before any filtering, so the caller receives the complete scan even when a query
    // narrows the reply. Without an inventory service it holds an empty inventory rather than
    // nullopt.
    installedPlugins = readTools.pluginInventory ? readTools.pluginInventory->scanInstalledPlugins()
                                                 : InstalledPluginInventory{};
    const auto& scan = *installedPlugins;

    std::vector<std::string> words;
    // Arguments that do not parse, or that have no query, leave the words empty, which selects the
    // whole list below.
    if (auto args = parseArgs(argumentsJSON); args && args->contains("query"))
        for (const auto& word : decodeStringList(&(*args)["query"])) words.push_back(text::lowercase(word));

    InstalledPluginInventory kept;
    if (words.empty()) {
        kept.plugins = scan.plugins;
        kept.totalCount = scan.totalCount;
    } else {
        for (const auto& row : scan.plugins) {
            const auto low = text::lowercase(row.name);
            // One matching word is enough; the break keeps a row that matches several words from
            // being added twice.
            for (const auto& word : words)
                if (text::contains(low, word)) {
                    kept.plugins.push_back(row);
                    break;
                }
        }
        kept.totalCount = static_cast<std::int64_t>(kept.plugins.size());
    }

    std::size_t outside = 0;
    std::vector<std::string> distinctOutside;
    for (const auto& row : scan.plugins) {
        if (row.format == InstalledPluginFormat::logicBuiltIn) continue;
        ++outside;
        // A linear search, unlike a sorted set, keeps the names in scan order for the sample.
        if (std::find(distinctOutside.begin(), distinctOutside.end(), row.name) == distinctOutside.end())
            distinctOutside.push_back(row.name);
    }
    std::string sample = "none besides Velmora";
    if (!distinctOutside.empty()) {
        const std::size_t n = std::min(distinctOutside.size(), kSampleSize);
        sample = text::join(
            std::vector<std::string>(distinctOutside.begin(), distinctOutside.begin() + static_cast<long>(n)),
            ", ");
        // With 11 distinct names the sample shows 8 and the ellipsis; with exactly 8 it shows them
        // all and no ellipsis.
        if (distinctOutside.size() > n) sample += ", ...";
    }
    std::string message =
        "Found " + std::to_string(outside) + " third-party plugins (" + sample + ") plus Logic's " +
        std::to_string(scan.plugins.size() - outside) +
        " built-in effects, which are always available (Channel EQ, Compressor, Limiter, ChromaVerb, "
        "Clip Distortion, Tape Delay, ...).";
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& row : kept.plugins) pairs.insert({text::lowercase(row.name), rawValue(row.format)});
    const std::size_t m = pairs.size();
    if (!words.empty()) {
        message += " " + std::to_string(m) + " match query '" + text::join(words, ", ") + "'";
        message +=
            m == 0 ? "; nothing installed has those words in its name. Try other words (a brand, a plugin "
                     "type) or fall back to a stock plugin and say so."
                   : ".";
    } else if (m > kListCut) {
        message += " LIST CUT: `plugins` holds the first " + std::to_string(kListCut) + " of " +
                   std::to_string(m) +
                   " names alphabetically. To find a specific plugin or family, call again with `query` "
                   "(comma-separated words matched against plugin names, e.g. 'decapitator, saturat, tape').";
    }
    // Zero matches still count as a successful call, because the scan itself ran and the message
    // says what to try next.
    toolsUsed.push_back({tool, message, true, callID});
    s_.conversationStore.append(ConversationRole::tool, message, threadID);
    return makePluginInventoryToolOutput(callID, "ok", kept, message);
}

}  // namespace velmora
