#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One guess of the language a text is written in.
struct LanguageHypothesis {
    std::string language;    // an ISO 639 code as the recogniser names it ("fr", "ja", "zh-Hant")
    double probability = 0;  // 0 to 1
};

// The desktop's natural-language recognition: which language a piece of text is written in. A
// recogniser keeps no state between calls, so any thread may use one at any time.
class LanguageRecognizer {
  public:
    virtual ~LanguageRecognizer() = default;

    // At most `maximum` hypotheses, most probable first; empty when the recogniser cannot tell
    // (too little text, no language it knows).
    virtual std::vector<LanguageHypothesis> hypotheses(std::string_view text, std::size_t maximum) const = 0;
};

}  // namespace velmora
