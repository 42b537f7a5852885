#pragma once

#include "platform/TextRecognizer.hpp"
#include "plugins/EditorFaceSource.hpp"

namespace velmora {

// A plug-in's face read by text recognition: the recognised texts of the window image, each value
// paired with the label above it (EditorFace).
class RecognisedEditorFace final : public EditorFaceSource {
  public:
    explicit RecognisedEditorFace(TextRecognizer& recognizer) : recognizer_(recognizer) {}
    std::vector<RecognisedParameter> recognise(const WindowImage& image) override;
    std::vector<EditorFace::Text> texts(const WindowImage& image) override;

  private:
    TextRecognizer& recognizer_;
};

}  // namespace velmora
