#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The small one-shot bodies of the chat endpoint: the engineer's read and a thread's title.
namespace velmora::backendbodies {

// {"kind":"understand","tier":"standard","store":false,"parallel_tool_calls":false,"input":[one user item]}
nlohmann::json understandBody(const std::string& evidence);
// The same shape with "kind" "title" and the text "User: …\nAssistant: …".
nlohmann::json titleBody(const std::string& userMessage, const std::string& assistantReply);
// {"kind":"skill","name":name}
nlohmann::json skillBody(const std::string& name);

}  // namespace velmora::backendbodies
