/*
 * Builds the JSON bodies of the small requests; the read and the title differ only in their kind
 * and text, so both go through oneShot.
 */
#include "networking/BackendRequestBodies.hpp"

namespace velmora::backendbodies {

namespace {

nlohmann::json oneShot(const char* kind, const std::string& text) {
    using Json = nlohmann::json;
    // The library turns a braced list of string-keyed pairs into an object; array() makes sure the
    // single part stays inside a list.
    Json content = Json::array({Json{{"type", "input_text"}, {"text", text}}});
    return Json{{"kind", kind},
                {"tier", "standard"},
                {"store", false},
                {"parallel_tool_calls", false},
                {"input", Json::array({Json{{"role", "user"}, {"content", content}}})}};
}

}  // namespace

nlohmann::json understandBody(const std::string& evidence) {
    return oneShot("understand", evidence);
}

nlohmann::json titleBody(const std::string& userMessage, const std::string& assistantReply) {
    return oneShot("title", "User: " + userMessage + "\nAssistant: " + assistantReply);
}

nlohmann::json skillBody(const std::string& name) {
    return nlohmann::json{{"kind", "skill"}, {"name", name}};
}

}  // namespace velmora::backendbodies
