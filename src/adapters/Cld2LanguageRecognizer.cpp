/*
 * Cleans the text to valid UTF-8, runs CLD2 over it once and turns its ranked slots into
 * hypotheses. An empty result covers empty text, a zero maximum, oversized text and an undetected
 * language alike.
 */
#include "adapters/Cld2LanguageRecognizer.hpp"

// CLD2's header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

#include <climits>
#include <string>

#include "base/Text.hpp"

namespace velmora {

std::vector<LanguageHypothesis> Cld2LanguageRecognizer::hypotheses(std::string_view text,
                                                                   std::size_t maximum) const {
    std::vector<LanguageHypothesis> out;
    if (maximum == 0 || text.empty()) return out;
    // The checking entry point stops at the first invalid byte; replacing them first keeps the rest.
    const std::string valid = text::sanitizeUtf8(text);
    // CLD2 takes the length as an int, so a larger size would not survive the cast below.
    if (valid.size() > static_cast<std::size_t>(INT_MAX)) return out;

    // CLD2 fills exactly three slots, so a `maximum` above 3 still yields at most three
    // hypotheses.
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(valid.data(), static_cast<int>(valid.size()), true, nullptr, 0,
                                            languages, percents, scores, nullptr, &textBytes, &reliable,
                                            &validPrefix);
    for (int i = 0; i < 3 && out.size() < maximum; ++i) {
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || languages[i] == CLD2::TG_UNKNOWN_LANGUAGE) break;
        if (percents[i] <= 0) break;
        // With 80 percent, a reliable result gives 0.8; an unreliable one keeps the language in
        // the list at 0.0.
        double share = reliable ? percents[i] / 100.0 : 0.0;
        out.push_back({CLD2::LanguageCode(languages[i]), share});
    }
    return out;
}

}  // namespace velmora
