/*
 * Reads a simulated plug-in through PluginInspector with the real text recogniser behind its
 * editor face, and checks that the first note holds each parameter's initial value. The value cut
 * from the note and the text the simulation displays go through the same number reading, so they
 * are compared by number and unit, not by spelling.
 */
#include <gtest/gtest.h>

#include "adapters/TesseractTextRecognizer.hpp"
#include "plugins/EditorFace.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginTesting.hpp"
#include "plugins/RecognisedEditorFace.hpp"

// A plug-in whose Controls view shows only knob positions, read through its own window by the real
// recogniser: the values the simulated face draws come back in the read's note.
namespace velmora {
namespace {

TEST(FaceOnlyPluginRead, TheWindowsValuesComeBackThroughTextRecognition) {
    if (!TesseractTextRecognizer::findTessdata()) GTEST_SKIP() << "no English data for Tesseract";
    testing::PluginWorld w({"SpaceVerb"});
    TesseractTextRecognizer recognizer;
    RecognisedEditorFace face(recognizer);
    PluginInspector inspector(w.logic, w.maps, &face);
    auto result = inspector.readPlugin(w.slot(0), w.main(), "Vox");
    ASSERT_TRUE(result) << inspector.lastReadFailure().value_or("");
    ASSERT_TRUE(result->notes);
    const std::string& note = result->notes->front();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    ASSERT_EQ(note.rfind(PluginInspector::kKnobPositionNoteHead, 0), 0u) << note;

    const auto& params = w.plugins().parameters().type("SpaceVerb").parameters;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string shown = sim::SimPluginParameters::displayText(params[i], params[i].initial);
        const std::string line = params[i].name + ": ";
        const auto at = note.find(line);
        ASSERT_NE(at, std::string::npos) << params[i].name << " in " << note;
        // With no separator after the last entry, end is npos; the count then exceeds what is
        // left, and substr stops at the note's end.
        const auto end = note.find_first_of(";\n", at);
        const std::string value = note.substr(at + line.size(), end - at - line.size());
        auto read = EditorFace::reading(value), drawn = EditorFace::reading(shown);
        ASSERT_TRUE(read && drawn) << value;
        EXPECT_DOUBLE_EQ(read->value, drawn->value) << params[i].name << ": " << value << " for " << shown;
        EXPECT_EQ(read->unit, drawn->unit) << params[i].name;
    }
}

}  // namespace
}  // namespace velmora
