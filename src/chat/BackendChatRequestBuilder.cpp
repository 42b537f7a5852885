/*
 * Turns the conversation history, the new message and tool outputs into the JSON the backend's
 * agent receives. A turn's first input comes from buildInitialAgentInput, which replays the
 * history through makeConversationItem and closes with one user item holding the message, notes,
 * brief, runtime context and screenshots. Continuation input holds just tool outputs and an
 * optional follow-up, and makeAgentBody ties it to the earlier exchange by the previous response
 * ID.
 */
#include "chat/BackendChatRequestBuilder.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "chat/ModelInputText.hpp"
#include "networking/BackendRequestBodies.hpp"

namespace velmora {

namespace {

using Json = json::Json;

// The items of a turn's request are built member by member: a `{key, value}` pair is a list that
// dies inside the JSON library's constructor, where memory running out ends the program (see
// json::dismantle).
Json textItem(const char* type, const std::string& text) {
    Json item = Json::object();
    item["type"] = type;
    item["text"] = text;
    return item;
}

Json inputText(const std::string& text) {
    return textItem("input_text", text);
}

Json userItem(Json content) {
    Json item = Json::object();
    item["role"] = "user";
    item["content"] = std::move(content);
    return item;
}

// Replayed replies are typed output_text where user text is input_text; the type has to follow the
// role of the item.
Json assistantItem(const std::string& text) {
    Json item = Json::object();
    item["role"] = "assistant";
    item["content"] = Json::array();
    item["content"].push_back(textItem("output_text", text));
    return item;
}

// Decides whether makeConversationItem looks for a "message" in the tool's result. The prefix
// takes in every set_ tool, set_folder_expanded among them. A change tool named otherwise must be
// listed here, or its replay falls back to the summary.
bool isChangeTool(const std::string& name) {
    return text::startsWith(name, "set_") || name == "add_plugin" || name == "remove_plugin" ||
           name == "reorder_plugin" || name == "rename_track";
}

// The String member `key` of the JSON object in `text`, when it is not blank.
std::optional<std::string> nonBlankMember(const std::optional<std::string>& text, const char* key) {
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    // Trimming serves the test alone; the value is returned with its own whitespace. Each way of
    // finding nothing gives the same empty result, so the caller can move on to its next source.
    if (text::trim(value).empty()) return std::nullopt;
    return value;
}

constexpr const char* kGoAhead =
    "== GO-AHEAD ==\nThe user answered your last reply with a bare acknowledgement. That is the go-ahead "
    "for the move or next step you offered there: do it in THIS turn with tools, then report what "
    "changed and ask whether it sounds better. Do not restate, summarize what stays untouched, or ask "
    "what to do next. If your last reply offered nothing executable, run the next diagnostic step "
    "yourself now and come back with a finding.";

constexpr const char* kBriefTail =
    "Measurements describe what the song IS; this brief says what the user WANTS. When they conflict, "
    "the brief wins and the gap between them is your work list.";

constexpr const char* kNoBrief =
    "== SONG BRIEF: none set for this chat ==\nThe brief is context, never a gate. When the user picks "
    "one of the options you offered, gives an exact value ('guitar down 3 dB'), or says 'do it' to your "
    "proposal, make the change NOW. After a change the only question is whether it sounds better "
    "(Better / Worse / Put it back); invite the brief on a later turn where nothing was just changed. "
    "Only a vague directional ask with nothing to go on ('make it better', 'fix the low end') gets one "
    "short question about the song first. Save a brief ONLY when the user describes the song itself "
    "(genre / reference / vibe), in their words — a preference about one move is not a brief. Pure "
    "reads and questions need no brief.";

constexpr const char* kSpectrogramNote =
    "Spectrograms for the tracks just analyzed. Vertical streaks = transients, horizontal lines = "
    "sustained tones, low-mid clouds = mud, top-end smear = sibilance. Read these alongside the "
    "analyze_audio text result above.";

}  // namespace

Json BackendChatRequestBuilder::buildInitialAgentInput(
    const std::vector<ConversationEntry>& history, const std::string& currentUserMessage,
    const std::optional<std::string>& songBrief, const RuntimeContextInput& context,
    const std::optional<AttachedCaptureInput>& attachedCapture) {
    // Only the four newest audio analyses carry their full evidence.
    std::set<std::size_t> rich;
    // Walks from the newest entry to the oldest. The test runs before the decrement, so index 0 is
    // still visited and an empty history ends at once. With analyses at 1, 3, 5, 7, 9 and 11, the
    // set ends up as 5, 7, 9 and 11.
    for (std::size_t i = history.size(); i-- > 0 && rich.size() < 4;) {
        const auto& entry = history[i];
        if (entry.role == ConversationRole::toolCall && entry.toolName == "analyze_audio") rich.insert(i);
    }
    // Items keep the order of the history, but entries that yield no item are skipped, so
    // positions here do not match history indexes.
    Json input = Json::array();
    for (std::size_t i = 0; i < history.size(); ++i)
        if (auto item = makeConversationItem(history[i], rich.count(i) > 0))
            input.push_back(std::move(*item));

    // The new message is added here, apart from the history. A history that already held it would
    // send it twice.
    Json content = Json::array();
    content.push_back(inputText(currentUserMessage));
    // The go-ahead note speaks of the last reply, so it needs an assistant entry somewhere in the
    // history. An "ok" that opens a chat gets no note, and update entries do not count as a reply.
    if (isBareAcknowledgement(currentUserMessage)) {
        bool answeredBefore = std::any_of(history.rbegin(), history.rend(), [](const ConversationEntry& e) {
            return e.role == ConversationRole::assistant;
        });
        if (answeredBefore) content.push_back(inputText(kGoAhead));
    }
    // Exactly one brief block is sent. A brief made only of whitespace counts as none and gets the
    // kNoBrief text.
    std::string brief = songBrief ? text::trim(*songBrief) : std::string();
    if (!brief.empty())
        content.push_back(inputText("== SONG BRIEF (the user's stated goal — your judgment anchor) ==\n" +
                                    brief + "\n\n" + kBriefTail));
    else
        content.push_back(inputText(kNoBrief));
    content.push_back(inputText(makeRuntimeContext(context)));

    if (attachedCapture && !attachedCapture->captures.empty()) {
        const auto& captures = attachedCapture->captures;
        std::size_t n = captures.size();
        content.push_back(
            inputText(fmt::format("The following {} Logic screenshot(s) are attached for this "
                                  "message. Use only these attached screenshots as screen "
                                  "context for this reply.",
                                  n)));
        // Each image comes right after its own caption, which is how the model can tell the images
        // apart. With two captures the captions begin "Attached screenshot 1 of 2" and "Attached
        // screenshot 2 of 2".
        for (std::size_t k = 0; k < n; ++k) {
            const auto& capture = captures[k];
            std::string line = fmt::format("Attached screenshot {} of {}: {}.", k + 1, n,
                                           modeltext::oneLine(capture.contextLabel));
            const auto& title = capture.metadata.logicContext.focusedWindowTitle;
            if (title && !title->empty()) line += " Focused window: " + modeltext::oneLine(*title) + ".";
            content.push_back(inputText(line));
            content.push_back(Json{{"type", "input_image"}, {"image_url", capture.imageDataURL}});
        }
    }
    input.push_back(userItem(std::move(content)));
    return input;
}

std::optional<Json> BackendChatRequestBuilder::makeConversationItem(const ConversationEntry& entry,
                                                                    bool richAudioEvidence) {
    // Blank content drops an entry whatever its role. This holds for tool calls too, although
    // their replay line is built from the name, arguments and result and never shows the content.
    std::string trimmed = text::trim(entry.content);
    if (trimmed.empty()) return std::nullopt;
    switch (entry.role) {
        case ConversationRole::user:
            return userItem(Json::array({inputText(trimmed)}));
        // Entries of these two roles are not replayed. Tool work reaches the model through the
        // toolCall entries below.
        case ConversationRole::tool:
        case ConversationRole::system:
            return std::nullopt;
        case ConversationRole::assistant:
        case ConversationRole::update: {
            std::string out = trimmed;
            // The options are numbered from 1 and kept with the reply, as in "[options offered: 1.
            // Louder | 2. Softer]", so that a user message picking one by number or label still
            // has something to refer to.
            if (entry.options && !entry.options->empty()) {
                std::vector<std::string> labels;
                for (std::size_t i = 0; i < entry.options->size(); ++i)
                    labels.push_back(fmt::format("{}. {}", i + 1, (*entry.options)[i].label));
                out += "\n[options offered: " + text::join(labels, " | ") + "]";
            }
            if (entry.plan) out += "\n" + planReplay(*entry.plan);
            return assistantItem(out);
        }
        case ConversationRole::toolCall: {
            if (!entry.toolName) return std::nullopt;
            const std::string& name = *entry.toolName;
            std::vector<std::string> parts;
            // A call without a recorded outcome is replayed as ok.
            bool ok = entry.succeeded.value_or(true);
            parts.push_back(std::string("[tool ") + (ok ? "ok" : "failed") + "] " + name);
            std::string args = entry.arguments ? text::trim(*entry.arguments) : std::string();
            if (!args.empty()) parts.push_back("args: " + args);
            // At most one result text is replayed: the full audio evidence first, then a change
            // tool's message, then the stored summary. Evidence is looked up only for entries the
            // caller marked as rich, so an older analysis falls back to its summary. The first two
            // are cut to a limit; the summary goes in whole.
            std::optional<std::string> evidence =
                richAudioEvidence ? nonBlankMember(entry.resultJSON, "text") : std::nullopt;
            std::optional<std::string> message =
                isChangeTool(name) ? nonBlankMember(entry.resultJSON, "message") : std::nullopt;
            std::string summary = entry.summary ? text::trim(*entry.summary) : std::string();
            if (evidence)
                parts.push_back(
                    "full audio evidence from this call (reuse for follow-ups instead of "
                    "re-analyzing an unchanged mix):\n" +
                    modeltext::cut(*evidence, 3500, "\n[trimmed]"));
            else if (message)
                parts.push_back("result: " + modeltext::cut(*message, 700, "\n[trimmed]"));
            else if (!summary.empty())
                parts.push_back("result: " + summary);
            // A past call is replayed as plain assistant text, such as "[tool ok]
            // set_folder_expanded | args: {...} | result: ...", and so needs no call ID to pair it
            // with an output.
            return assistantItem(text::join(parts, " | "));
        }
    }
    return std::nullopt;
}

// The whole message must be an acknowledgement, not just its start. " OK!! " is reduced to "ok"
// and matches, while "ok, but louder" does not.
bool BackendChatRequestBuilder::isBareAcknowledgement(std::string_view message) {
    // Entries must be lowercase, free of punctuation at the ends and at most 16 characters long,
    // or the steps below keep them from ever matching. The thumbs-up is listed once per skin tone
    // because each is a different byte string.
    static const std::set<std::string> kAcknowledgements = {
        "ok",          "okay",      "k",         "kk",       "okk",      "oki",       "yes",      "y",
        "yes please",  "yeah",      "yea",       "yep",      "yup",      "ya",        "sure",     "go",
        "go ahead",    "go for it", "do it",     "do that",  "alright",  "all right", "fine",     "cool",
        "sounds good", "please",    "yes do it", "ok do it", "ok go",    "let's go",  "lets go",  "👍",
        "👌",           "✅",         "🙏",         "👍🏻", "👍🏼", "👍🏽",  "👍🏾", "👍🏿"};
    std::string s = text::trim(text::lowercase(message));
    // All four are single-byte ASCII characters, so stripping byte by byte cannot split a UTF-8
    // emoji. A question mark is not among them, so "ok?" is not taken as a go-ahead.
    auto trimmable = [](char c) { return c == '.' || c == '!' || c == ',' || c == ' '; };
    std::size_t begin = 0, end = s.size();
    while (begin < end && trimmable(s[begin])) ++begin;
    while (end > begin && trimmable(s[end - 1])) --end;
    // Only the ends are stripped. Punctuation inside stays, so "yes, please" does not match "yes
    // please".
    s = s.substr(begin, end - begin);
    // A message such as "..." is empty by now and is refused here.
    std::size_t count = text::characterCount(s);
    if (count < 1 || count > 16) return false;
    return kAcknowledgements.count(s) > 0;
}

std::string BackendChatRequestBuilder::cappedForModel(std::string_view output) {
    // The cap counts characters, not bytes. An output of exactly 16000 passes unchanged; one of
    // 16001 keeps its first 16000 and gains the note, so a cut result is somewhat longer than the
    // cap. The note gives the full size and tells the model to query more narrowly.
    std::size_t count = text::characterCount(output);
    if (count <= kToolOutputCap) return std::string(output);
    return text::prefixCharacters(output, kToolOutputCap) +
           fmt::format(
               "\n[TRUNCATED: full result was {} chars; showing the first {}. Shipping the rest every "
               "round is too expensive — if you need the cut portion, re-query with a narrower "
               "scope (one plugin, a parameter subset, a smaller bar range).]",
               count, kToolOutputCap);
}

Json BackendChatRequestBuilder::buildContinuationInput(const std::vector<AgentToolOutputPayload>& toolOutputs,
                                                       const std::optional<std::string>& followUpMessage) {
    Json input = Json::array();
    // The call ID is what pairs an output with the call the model made, so it must be passed on
    // unchanged.
    for (const auto& output : toolOutputs) {
        input.push_back(Json{{"type", "function_call_output"},
                             {"call_id", output.callID},
                             {"output", cappedForModel(output.outputJSON)}});
        // The output item carries text only, so images travel in a user item of their own. It
        // follows its output directly, because the note in it refers to the analyze_audio text
        // above.
        if (output.additionalImageAttachments && !output.additionalImageAttachments->empty()) {
            Json content = Json::array({inputText(kSpectrogramNote)});
            for (const auto& image : *output.additionalImageAttachments) {
                content.push_back(inputText(image.caption));
                content.push_back(Json{{"type", "input_image"}, {"image_url", image.dataURL}});
            }
            input.push_back(userItem(std::move(content)));
        }
    }
    // A blank follow-up adds nothing; any other is sent untrimmed. With no outputs either, the
    // result is an empty array.
    if (followUpMessage && !text::trim(*followUpMessage).empty())
        input.push_back(userItem(Json::array({inputText(*followUpMessage)})));
    return input;
}

Json BackendChatRequestBuilder::makeAgentBody(bool readOnly, const Json& input,
                                              const std::optional<std::string>& previousResponseID) {
    Json body{{"mode", readOnly ? "read_only" : "full"},
              {"tier", "standard"},
              {"input", input},
              {"parallel_tool_calls", true}};
    // The body carries either the previous response ID or the kind, never both. A request without
    // an ID opens a new exchange, so its input has to bring the history along.
    if (previousResponseID)
        body["previous_response_id"] = *previousResponseID;
    else
        body["kind"] = "agent";
    return body;
}

// The form of this body and of the title body is kept in backendbodies; nothing is added to either
// here.
Json BackendChatRequestBuilder::makeUnderstandBody(const std::string& evidence) {
    return backendbodies::understandBody(evidence);
}

Json BackendChatRequestBuilder::makeTitleBody(const std::string& userMessage,
                                              const std::string& assistantReply) {
    return backendbodies::titleBody(userMessage, assistantReply);
}

}  // namespace velmora
