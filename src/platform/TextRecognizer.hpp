#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.hpp"
#include "platform/WindowServer.hpp"

namespace velmora {

// One piece of text that the recogniser found in an image: a line of words as the engine groups them.
struct RecognizedText {
    std::string text;       // top candidate, newlines stripped
    Rect bounds;            // image pixels, (0, 0) top-left, y increasing down
    double confidence = 0;  // 0 … 1, as reported by the engine
};

// OCR port. Uses the accurate mode with language correction off, because we read numbers, units
// and terse labels that a dictionary would "fix" into wrong words.
class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;

    // The pieces of text in `image`, top to bottom; nothing when recognition cannot run (no engine, an
    // image it cannot take). An image without text gives an empty list.
    virtual std::optional<std::vector<RecognizedText>> recognize(const WindowImage& image) = 0;
};

}  // namespace velmora
