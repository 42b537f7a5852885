#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Decodes standard base64 (RFC 4648 alphabet, "=" padding to a multiple of four, no line breaks or
// other characters); nothing when the text is not exactly that.
std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace velmora
