#pragma once

#include <array>
#include <vector>

#include "conversation/ChatStrings.hpp"

namespace velmora {

// The data of the chat strings: each key with its text in every chat language. Kept apart from the
// lookup so that translators touch one file.
struct ChatStringsTable {
    struct Row {
        ChatStrings::Key key;
        std::array<const char*, kAllChatLanguages.size()> texts;
    };
    static const std::vector<Row>& rows();
};

}  // namespace velmora
