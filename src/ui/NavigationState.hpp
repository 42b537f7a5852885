#pragma once

#include <optional>
#include <string>

namespace velmora {

// What the chat window's main pane shows: the page of one song (no name: the page shown while no
// Logic project is known) or the chat of one thread. Compared by kind and payload.
struct NavigationState {
    enum class Kind { projectPage, chat };

    Kind kind = Kind::projectPage;
    std::optional<std::string> projectName;  // projectPage only
    std::string threadID;                    // chat only

    static NavigationState projectPage(std::optional<std::string> name) {
        return {Kind::projectPage, std::move(name), {}};
    }
    static NavigationState chat(std::string threadID) {
        return {Kind::chat, std::nullopt, std::move(threadID)};
    }

    bool operator==(const NavigationState&) const = default;
};

}  // namespace velmora
