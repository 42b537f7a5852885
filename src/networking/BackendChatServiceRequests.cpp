/*
 * Sends three one-off requests through sendRequest, each with a body from backendbodies, and turns
 * the JSON reply into a plain value. An error from sendRequest is returned before any reply is
 * read. The engineer's read and the title share extractTitleText, which answers a reply of the
 * wrong shape with an empty string: the read makes that an error, while the title passes it on as
 * an empty title.
 */
#include <array>

#include "base/Text.hpp"
#include "networking/BackendChatService.hpp"
#include "networking/BackendRequestBodies.hpp"

namespace velmora {

namespace {

bool isQuote(const std::string& g) {
    static const std::array<std::string, 6> kQuotes = {"\"", "'", "\u201C", "\u201D", "\u2018", "\u2019"};
    for (const auto& q : kQuotes)
        if (g == q) return true;
    return false;
}

bool isClosingPunctuation(const std::string& g) {
    // The size test comes first, so an empty grapheme never reaches g[0] and a multi-byte one
    // never matches on its first byte.
    return g.size() == 1 && std::string_view(".,;:!?").find(g[0]) != std::string_view::npos;
}

}  // namespace

BackendResult<BackendChatService::SkillText> BackendChatService::readSkill(const std::string& name,
                                                                           std::function<bool()> cancelled) {
    auto reply = sendRequest(backendbodies::skillBody(name), std::nullopt, std::move(cancelled));
    if (!reply.ok()) return reply.error();
    const Json& r = reply.value();
    // On a reply that is not an object, find gives end(), so the checks below fall through to the
    // last return. A refusal is still a successful result, with false in its first field.
    auto ok = r.find("ok");
    auto text = r.find("text");
    if (ok != r.end() && ok->is_boolean() && ok->get<bool>() && text != r.end() && text->is_string())
        return SkillText{true, text->get<std::string>()};
    if (auto message = r.find("message"); message != r.end() && message->is_string())
        return SkillText{false, message->get<std::string>()};
    return SkillText{false, "No skill named '" + name + "'."};
}

BackendResult<std::string> BackendChatService::engineerRead(const std::string& evidence,
                                                            std::function<bool()> cancelled) {
    auto reply = sendRequest(backendbodies::understandBody(evidence), kEngineerReadTimeoutSeconds,
                             std::move(cancelled));
    if (!reply.ok()) return reply.error();
    std::string read = text::trim(extractTitleText(reply.value()));
    if (read.empty()) return BackendChatError::invalidResponse("The engineer's read came back empty.");
    return read;
}

BackendResult<std::string> BackendChatService::generateTitle(const std::string& userMessage,
                                                             const std::string& assistantReply) {
    auto reply = sendRequest(backendbodies::titleBody(userMessage, assistantReply));
    if (!reply.ok()) return reply.error();
    return cleanTitle(extractTitleText(reply.value()));
}

std::string BackendChatService::extractTitleText(const Json& reply) {
    auto output = reply.is_object() ? reply.find("output") : reply.end();
    if (!reply.is_object() || output == reply.end() || !output->is_array()) return {};
    // One item that is not an object voids the whole output, whereas a bad part further down only
    // skips the item that holds it.
    for (const auto& item : *output)
        if (!item.is_object()) return {};
    for (const auto& item : *output) {
        auto content = item.find("content");
        if (content == item.end() || !content->is_array()) continue;
        bool allObjects = true;
        for (const auto& part : *content) allObjects = allObjects && part.is_object();
        if (!allObjects) continue;
        for (const auto& part : *content) {
            auto t = part.find("text");
            if (t != part.end() && t->is_string() && !t->get<std::string>().empty())
                return t->get<std::string>();
        }
    }
    return {};
}

std::string BackendChatService::cleanTitle(const std::string& title) {
    auto g = text::graphemes(text::trim(title));
    // Quotes go before punctuation, so "Fix login." in quotes loses the quotes first and then the
    // full stop, giving Fix login.
    std::size_t begin = 0, end = g.size();
    while (begin < end && isQuote(g[begin])) ++begin;
    while (end > begin && isQuote(g[end - 1])) --end;
    while (end > begin && isClosingPunctuation(g[end - 1])) --end;
    std::string cleaned;
    for (std::size_t i = begin; i < end; ++i) cleaned += g[i];
    // Stripping the ends can expose spaces that the first trim could not see.
    cleaned = text::trim(cleaned);
    if (text::characterCount(cleaned) <= 60) return cleaned;
    return text::trimSpaces(text::prefixCharacters(cleaned, 60));
}

}  // namespace velmora
