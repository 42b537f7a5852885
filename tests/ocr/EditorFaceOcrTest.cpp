/*
 * Draws plug-in faces, sends them through the real Tesseract recogniser and checks the number and
 * unit read for each label. readFace carries an image through recognition, label pairing and
 * number reading into one FaceRead, which expectReadings compares with a table. The fixture's
 * tests are skipped where the English data is missing. The last test changes TESSDATA_PREFIX for
 * the process and puts it back before it tries inputs that the recogniser must refuse.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "DrawnFace.hpp"
#include "adapters/TesseractTextRecognizer.hpp"
#include "plugins/EditorFace.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

// The real recogniser on plug-in faces drawn here: what the editor face reads off them.
namespace velmora {
namespace {

using testing::drawFace;
using testing::FaceKnob;
using testing::FaceStyle;

struct Expected {
    double value;
    const char* unit;
};

// The readings of a face by label, through the whole road: recognition, pairing, reading.
struct FaceRead {
    std::map<std::string, EditorFace::Reading> byLabel;
    std::string seen;  // what was recognised, for the failure message
};

FaceRead readFace(TesseractTextRecognizer& recognizer, const WindowImage& image) {
    FaceRead read;
    auto texts = EditorFace::recognize(recognizer, image);
    for (const auto& t : texts) read.seen += "[" + t.string + "] ";
    for (const auto& pair : EditorFace::labelledLines(texts)) {
        // A value text that is no number gives no reading, so its label is absent from byLabel
        // while its text still shows in seen.
        auto reading = EditorFace::reading(pair.value);
        if (reading) read.byLabel[pair.label] = *reading;
    }
    return read;
}

void expectReadings(const FaceRead& read, const std::map<std::string, Expected>& expected) {
    // The loop below looks only for expected labels, so this size check is what catches a stray
    // extra reading.
    EXPECT_EQ(read.byLabel.size(), expected.size()) << read.seen;
    for (const auto& [label, want] : expected) {
        auto found = read.byLabel.find(label);
        // ASSERT leaves this helper but not the calling test; it keeps found from being used when
        // it is end().
        ASSERT_TRUE(found != read.byLabel.end()) << "no value read for " << label << " in " << read.seen;
        EXPECT_DOUBLE_EQ(found->second.value, want.value) << label << " read from " << found->second.text;
        EXPECT_EQ(found->second.unit, want.unit) << label << " read from " << found->second.text;
    }
}

FaceStyle titled(std::string title) {
    FaceStyle style;
    style.title = std::move(title);
    return style;
}

FaceStyle lightRowsOf(int knobs) {
    FaceStyle style;
    style.dark = false;
    style.knobsPerRow = knobs;
    return style;
}

class EditorFaceOcrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture is built before SetUp runs, so the recogniser is constructed even without
        // data; the skip keeps the test body from running.
        if (!TesseractTextRecognizer::findTessdata()) GTEST_SKIP() << "no English data for Tesseract";
    }
    TesseractTextRecognizer recognizer;
};

TEST_F(EditorFaceOcrTest, ReadsACompressorFaceWithLabelsAndUnits) {
    auto image = drawFace({{"Threshold", "-18.0 dB"},
                           {"Ratio", "4.0:1"},
                           {"Attack", "10.0 ms"},
                           {"Release", "120 ms"},
                           {"Makeup", "+6.0 dB"},
                           {"Knee", "0.50"},
                           {"Mix", "100 %"},
                           {"HPF", "1,000 Hz"}},
                          titled("Vintage Compressor"));
    expectReadings(readFace(recognizer, image), {{"Threshold", {-18, "db"}},
                                                 {"Ratio", {4, ":1"}},
                                                 {"Attack", {10, "ms"}},
                                                 {"Release", {120, "ms"}},
                                                 {"Makeup", {6, "db"}},
                                                 {"Knee", {0.5, ""}},
                                                 {"Mix", {100, "%"}},
                                                 {"HPF", {1000, "hz"}}});
}

TEST_F(EditorFaceOcrTest, ReadsALightFaceWithSecondsKilohertzAndTheMinusSign) {
    // "2.5 s" would do as well for a person, but the engine reads a lone "s" after digits as a 5.
    auto image = drawFace({{"Decay", "2.5 sec"}, {"High Cut", "6.0 kHz"}, {"Pre-Delay", "\u221212 ms"}},
                          lightRowsOf(3));
    // Values are compared in their canonical unit: 2.5 sec becomes 2.5 x 1000 = 2500 ms, and 6.0
    // kHz becomes 6000 hz.
    expectReadings(readFace(recognizer, image),
                   {{"Decay", {2500, "ms"}}, {"High Cut", {6000, "hz"}}, {"Pre-Delay", {-12, "ms"}}});
}

TEST_F(EditorFaceOcrTest, FindsTheReadoutThatAKnobMoveChanged) {
    std::vector<FaceKnob> knobs = {{"Freq", "1,000 Hz"}, {"Gain", "-3.0 dB"}, {"Q", "0.71"}};
    auto before = EditorFace::recognize(recognizer, drawFace(knobs));
    // Only this text differs between the two drawings, so exactly one changed readout is expected.
    knobs[1].value = "+4.5 dB";
    auto after = EditorFace::recognize(recognizer, drawFace(knobs));
    auto changed = EditorFace::changedReadouts(before, after);
    ASSERT_EQ(changed.size(), 1u);
    auto reading = EditorFace::reading(changed[0].string);
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->value, 4.5);
    // The readout is found again where it was.
    auto again = EditorFace::text(Point{changed[0].box.midX(), changed[0].box.midY()}, after);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string, changed[0].string);
}

TEST(TesseractTextRecognizerTest, FindsItsDataAndFailsCleanlyWithout) {
    auto found = TesseractTextRecognizer::findTessdata();
    if (!found) GTEST_SKIP() << "no English data for Tesseract";
    EXPECT_TRUE(std::filesystem::exists(*found / "eng.traineddata"));

    // A prefix that holds no data falls back to where the system keeps it.
    testing::TempDir empty;
    const char* previous = std::getenv("TESSDATA_PREFIX");
    // setenv may invalidate the text that getenv points to, so it is copied first. Afterwards
    // previous is only tested for null, which tells an unset variable from an empty one.
    std::string kept = previous ? previous : "";
    ::setenv("TESSDATA_PREFIX", empty.path().c_str(), 1);
    EXPECT_EQ(TesseractTextRecognizer::findTessdata(), found);
    if (previous)
        ::setenv("TESSDATA_PREFIX", kept.c_str(), 1);
    else
        ::unsetenv("TESSDATA_PREFIX");

    testing::ScopedCapturingLog log;
    // Unlike the prefix, a folder given to the constructor has no fallback: data was found above,
    // yet this recogniser gives nothing.
    TesseractTextRecognizer missing(empty.path());
    EXPECT_FALSE(missing.recognize(drawFace({{"Gain", "1.0 dB"}})));
    EXPECT_TRUE(log->contains("no English recognition data"));

    TesseractTextRecognizer recognizer;
    EXPECT_FALSE(recognizer.recognize(WindowImage{}));                      // no pixels
    // 10 x 10 calls for 100 pixels and the vector holds one; trusting the stated size would read
    // past its end.
    EXPECT_FALSE(recognizer.recognize(WindowImage{10, 10, {0xFF000000}}));  // fewer pixels than it says
}

}  // namespace
}  // namespace velmora
