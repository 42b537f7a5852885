#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.hpp"
#include "platform/WindowServer.hpp"

namespace velmora {

// One piece of text that the recogniser found in an image: a line of words as the engine groups them.
struct RecognizedText {
    std::string text;       // the engine's best reading, line breaks removed
    Rect bounds;            // in pixels of the image given, origin at the top left, y growing downwards
    double confidence = 0;  // the engine's confidence, 0 to 1
};

// The desktop's text recognition on an image. Recognition runs at the accurate level without language
// correction: numbers, units and short labels must come out as drawn, not as the nearest dictionary word.
class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;

    // The pieces of text in `image`, top to bottom; nothing when recognition cannot run (no engine, an
    // image it cannot take). An image without text gives an empty list.
    virtual std::optional<std::vector<RecognizedText>> recognize(const WindowImage& image) = 0;
};

}  // namespace velmora
