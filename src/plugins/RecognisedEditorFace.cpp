/*
 * Adapts EditorFace's text recognition to the EditorFaceSource interface: recognise returns label
 * and value pairs with their line, texts the recognised texts themselves, both through the one
 * recognizer_ passed in at construction.
 */
#include "plugins/RecognisedEditorFace.hpp"

#include "plugins/EditorFace.hpp"

namespace velmora {

std::vector<RecognisedParameter> RecognisedEditorFace::recognise(const WindowImage& image) {
    std::vector<RecognisedParameter> out;
    for (auto& v : EditorFace::readParameters(recognizer_, image))
        out.push_back(RecognisedParameter{std::move(v.label), std::move(v.value), std::move(v.line)});
    return out;
}

std::vector<EditorFace::Text> RecognisedEditorFace::texts(const WindowImage& image) {
    return EditorFace::recognize(recognizer_, image);
}

}  // namespace velmora
