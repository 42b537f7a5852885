#pragma once

#include <string>
#include <vector>

#include "platform/WindowServer.hpp"
#include "plugins/EditorFace.hpp"

namespace velmora {

// One value a plug-in's own window shows, with the label it sits under ("Decay", "2.50 s").
struct RecognisedParameter {
    std::string label;
    std::string value;
    std::string line;  // as the face shows it: "label: value", or a text that carries its own label
};

// Port for reading labelled values off a screenshot of a plug-in's Editor view. Used when the
// Controls view only exposes knob positions; backed by OCR.
class EditorFaceSource {
  public:
    virtual ~EditorFaceSource() = default;
    // The labelled values recognised in the image, in reading order; empty when none were found.
    virtual std::vector<RecognisedParameter> recognise(const WindowImage& image) = 0;
    // The pieces of text in the image with where each sits, for aiming at one readout; empty when
    // the source cannot place texts.
    virtual std::vector<EditorFace::Text> texts(const WindowImage& image) {
        (void)image;
        return {};
    }
};

}  // namespace velmora
