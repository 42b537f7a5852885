#pragma once

#include "platform/LanguageRecognizer.hpp"

namespace velmora {

// Language recognition with CLD2 (Compact Language Detector 2), which knows the seven chat languages
// among its eighty-odd. A hypothesis's probability is the share of the text CLD2 gives to that
// language, and 0 when CLD2 does not count its own result as reliable. Stateless and thread-safe.
class Cld2LanguageRecognizer final : public LanguageRecognizer {
  public:
    std::vector<LanguageHypothesis> hypotheses(std::string_view text, std::size_t maximum) const override;
};

}  // namespace velmora
