#pragma once

#include <string>
#include <vector>

#include "platform/WindowServer.hpp"

namespace velmora::testing {

// One knob of a drawn plug-in face: its label above, its value text below.
struct FaceKnob {
    std::string label;
    std::string value;
};

// How a drawn face looks.
struct FaceStyle {
    bool dark = true;  // light text on a dark panel, else dark text on a light one
    int knobsPerRow = 4;
    std::string font = "DejaVu Sans";
    int labelPoints = 11;
    int valuePoints = 10;
    std::string title;  // a heading across the top, when not empty
};

// Draws a plug-in's editor face with Cairo and Pango, as the window server would capture it: rows of
// knobs with their labels and value texts, in points, premultiplied ARGB.
WindowImage drawFace(const std::vector<FaceKnob>& knobs, const FaceStyle& style = {});

}  // namespace velmora::testing
