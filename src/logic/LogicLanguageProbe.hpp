#pragma once

#include <string>
#include <vector>

#include "logic/LogicInspector.hpp"

namespace velmora {

// What the language probe found out about Logic's user-interface language.
struct LogicLanguage {
    enum class Kind { notRunning, english, unreadable, otherLanguage };
    Kind kind = Kind::notRunning;
    // Non-English UI: "language <code>", else a sample of at most five menu-bar titles.
    std::vector<std::string> evidence;

    bool operator==(const LogicLanguage&) const = default;
};

// Decides from the outside whether Logic runs in English: Logic's own preferred-language attribute
// when it offers one, otherwise how many of its menu-bar titles are Logic's English ones. Blocks on
// accessibility reads of Logic; call it off the main thread.
class LogicLanguageProbe {
  public:
    explicit LogicLanguageProbe(const LogicInspector& inspector) : inspector_(inspector) {}

    LogicLanguage detect() const;

  private:
    const LogicInspector& inspector_;
};

}  // namespace velmora
