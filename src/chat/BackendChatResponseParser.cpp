/*
 * Extracts the id, the assistant's text and the requested tool calls from a JSON reply. The step
 * parser insists on the id and then runs the other two extractors over the same reply; each also
 * works by itself. Both walk the "output" array through one shared check, so an array that fails
 * it yields no tool calls and no message text.
 */
#include "chat/BackendChatResponseParser.hpp"

#include <algorithm>

#include "base/Text.hpp"

namespace velmora::BackendChatResponseParser {

namespace {

// "output" when it is an array of objects only; nothing otherwise (one stray element is enough).
const json::Json* outputItems(const json::Json& reply) {
    // The returned pointer refers into the reply and is valid only while that lives. An empty
    // array passes the check and is returned as such.
    if (!reply.is_object()) return nullptr;
    auto it = reply.find("output");
    if (it == reply.end() || !it->is_array()) return nullptr;
    if (!std::all_of(it->begin(), it->end(), [](const json::Json& e) { return e.is_object(); }))
        return nullptr;
    return &*it;
}

bool isString(const json::Json& object, const char* key, const char* value) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == value;
}

}  // namespace

BackendResult<AgentStep> parseAgentStep(const json::Json& reply) {
    auto id = reply.is_object() ? reply.find("id") : reply.end();
    // An empty id is refused like a missing one. Text and calls are optional: a reply with neither
    // still makes a step.
    if (!reply.is_object() || id == reply.end() || !id->is_string() || id->get<std::string>().empty())
        return BackendChatError::invalidResponse("missing response id");
    return AgentStep{id->get<std::string>(), extractAssistantText(reply), parseToolCalls(reply)};
}

std::optional<std::string> extractAssistantText(const json::Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    // The ready-made text wins when it holds more than whitespace, and is returned untrimmed;
    // otherwise the text is pieced together from the message items.
    if (auto it = reply.find("output_text"); it != reply.end() && it->is_string()) {
        std::string text = it->get<std::string>();
        if (!text::trim(text).empty()) return text;
    }
    const json::Json* items = outputItems(reply);
    if (!items) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *items) {
        if (!isString(item, "type", "message")) continue;
        auto content = item.find("content");
        if (content == item.end() || !content->is_array()) continue;
        // A single part that isn't an object discards this message's content, but later messages
        // are still read.
        if (!std::all_of(content->begin(), content->end(), [](const json::Json& e) { return e.is_object(); }))
            continue;
        for (const auto& part : *content) {
            if (!isString(part, "type", "output_text")) continue;
            auto t = part.find("text");
            if (t != part.end() && t->is_string() && !t->get<std::string>().empty())
                texts.push_back(t->get<std::string>());
        }
    }
    std::string joined = text::trim(text::join(texts, "\n"));
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::vector<AgentToolCall> parseToolCalls(const json::Json& reply) {
    std::vector<AgentToolCall> calls;
    const json::Json* items = outputItems(reply);
    if (!items) return calls;
    for (const auto& item : *items) {
        if (!isString(item, "type", "function_call")) continue;
        auto name = item.find("name");
        if (name == item.end() || !name->is_string()) continue;
        std::string callID;
        // "id" is consulted only when "call_id" is missing or not a string. An empty "call_id"
        // counts as found, so that call is dropped below.
        if (auto c = item.find("call_id"); c != item.end() && c->is_string())
            callID = c->get<std::string>();
        else if (auto i = item.find("id"); i != item.end() && i->is_string())
            callID = i->get<std::string>();
        if (callID.empty()) continue;
        auto args = item.find("arguments");
        // Arguments stay unparsed text; when missing or not a string they become an empty JSON
        // object.
        std::string arguments = args != item.end() && args->is_string() ? args->get<std::string>() : "{}";
        calls.push_back({callID, name->get<std::string>(), arguments});
    }
    return calls;
}

}  // namespace velmora::BackendChatResponseParser
