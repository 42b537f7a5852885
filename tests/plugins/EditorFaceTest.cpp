#include "plugins/EditorFace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using EditorFace::Text;

// A recogniser that answers with the boxes it was given (pixels of the image).
class FakeRecognizer final : public TextRecognizer {
  public:
    // No value stands for a recogniser that failed, an empty list for one that found nothing.
    std::optional<std::vector<RecognizedText>> answer;
    int calls = 0;
    std::optional<std::vector<RecognizedText>> recognize(const WindowImage&) override {
        ++calls;
        return answer;
    }
};

// The pixels are all zero, as FakeRecognizer ignores them; the size is what matters, because boxes
// are divided by it. The cast comes before the multiplication so that the product is computed in
// size_t and not in int.
WindowImage blankImage(int width, int height) {
    return WindowImage{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
}

// x and y are the top left corner in fractions of the image, while places are matched by centre:
// with the default size, a text at (0.2, 0.5) has its centre at (0.25, 0.52).
Text textAt(const std::string& s, double x, double y, double w = 0.1, double h = 0.04) {
    return Text{s, makeRect(x, y, w, h)};
}

TEST(EditorFaceReadingTest, ReadsNumbersWithUnitsInTheirCanonicalUnit) {
    struct Case {
        const char* text;
        // No value means that the text must give no reading; unit is then not looked at.
        std::optional<double> value;
        const char* unit;
    };
    // Seconds become ms, kHz becomes hz, and unit letters come back in lower case. "0,250 s" shows
    // both comma rules at work: the leading 0 makes the comma a decimal one, so 0.25 s x 1000 =
    // 250 ms, whereas "1,000 Hz" is one thousand. A point followed by a comma, as in "1.000,5",
    // gives no reading.
    const Case cases[] = {
        {"2.5 s", 2500, "ms"},
        {"3 s", 3000, "ms"},
        {"2 sec", 2000, "ms"},
        {"20 msec", 20, "ms"},
        {"6.0 kHz", 6000, "hz"},
        {"4:1", 4, ":1"},
        {"4.0:1", 4, ":1"},
        {"\u221212 dB", -12, "db"},
        {"25 %", 25, "%"},
        {"0.5", 0.5, ""},
        {"+3dB", 3, "db"},
        {" \t-18.0 dB ", -18, "db"},
        {"1,5 dB", 1.5, "db"},
        // Grouped in thousands: the commas group, they do not start the decimals.
        {"1,000 Hz", 1000, "hz"},
        {"12,500 Hz", 12500, "hz"},
        {"1,000,000", 1000000, ""},
        {"1,000.5 Hz", 1000.5, "hz"},
        // A leading 0 or a group of other than three digits is a decimal comma.
        {"0,250 s", 250, "ms"},
        {"1,00 Hz", 1, "hz"},
        {"1/4", std::nullopt, ""},
        {"Off", std::nullopt, ""},
        {"C3", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"12 dBFSx", std::nullopt, ""},  // five letters is not a unit
        {"1.000,5", std::nullopt, ""},
        {"- 3 dB", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = EditorFace::reading(c.text);
        // ASSERT rather than EXPECT: once both sides agree on having a value, *c.value below is
        // set whenever r is.
        ASSERT_EQ(r.has_value(), c.value.has_value()) << c.text;
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->value, *c.value) << c.text;
        EXPECT_EQ(r->unit, c.unit) << c.text;
        // The text is kept exactly as given, including the blanks around " \t-18.0 dB ".
        EXPECT_EQ(r->text, c.text);
    }
    // Too many digits for a finite number: no reading rather than infinity.
    EXPECT_FALSE(EditorFace::reading(std::string(400, '9') + " Hz"));
}

TEST(EditorFaceReadingTest, TellsRealUnitTargetsFromBareKnobPositions) {
    struct Case {
        std::optional<std::string> text;
        bool realUnit;
        bool bare;
    };
    // A bare position is a number from 0 to 1, both ends included, with no unit. "1.5" and "-0.5"
    // fall outside that range and "0.5 dB" has a unit, so all three count as real targets; "Off"
    // is no number and is neither.
    const Case cases[] = {
        {"1.5", true, false},         {"0", false, true},    {"1", false, true},
        {"0.5", false, true},         {"25 %", true, false}, {"-0.5", true, false},
        {"6000 Hz", true, false},     {"Off", false, false}, {"0.5 dB", true, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        std::string shown = c.text.value_or("(none)");
        // Only isBarePosition accepts a missing text, so the last case skips the other check.
        if (c.text) {
            EXPECT_EQ(EditorFace::isRealUnitTarget(*c.text), c.realUnit) << shown;
        }
        EXPECT_EQ(EditorFace::isBarePosition(c.text), c.bare) << shown;
    }
}

TEST(EditorFaceNearTest, FindsTheNearestTextWithinReach) {
    // Box centres at (0.25, 0.52), (0.55, 0.52) and (0.45, 0.52).
    std::vector<Text> texts = {textAt("a", 0.2, 0.5)};
    auto found = EditorFace::text(Point{0.25, 0.55}, texts);  // 0.03 away
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string, "a");
    // The reach ends somewhere between the 0.03 that matched above and the 0.05 here.
    EXPECT_FALSE(EditorFace::text(Point{0.25, 0.57}, texts));  // 0.05 away
    EXPECT_FALSE(EditorFace::text(Point{0.5, 0.5}, {}));

    // Centres 0.46875 and 0.53125: exactly as near to 0.5; the earlier one wins.
    std::vector<Text> pair = {textAt("b", 0.4375, 0.5, 0.0625, 0.0625),
                              textAt("c", 0.5, 0.5, 0.0625, 0.0625)};
    // Both centres are 0.03125 from the point. The coordinates are sums of powers of two, which a
    // double holds exactly, so this is a true tie and not one decided by rounding.
    found = EditorFace::text(Point{0.5, 0.53125}, pair);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string, "b");
}

TEST(EditorFaceNearTest, ReportsOnlyReadoutsWhoseNumberChanged) {
    std::vector<Text> before = {textAt("Attack", 0.1, 0.1), textAt("10 ms", 0.1, 0.3),
                                textAt("1 kHz", 0.5, 0.3), textAt("-6 dB", 0.8, 0.3)};
    // The order differs from before, so readouts have to be matched by place and not by index. "12
    // ms" lies 0.01 below the old "10 ms", near enough to be compared with it. "Attack" has no
    // number and is no readout.
    std::vector<Text> after = {textAt("Attack", 0.1, 0.1), textAt("-3 dB", 0.8, 0.3),
                               textAt("10 ms", 0.1, 0.3),  textAt("1000 Hz", 0.5, 0.3),
                               textAt("2 s", 0.3, 0.7),    textAt("12 ms", 0.1, 0.31)};
    auto changed = EditorFace::changedReadouts(before, after);
    // "10 ms" did not change, "1000 Hz" is the same number as "1 kHz", "2 s" shows only afterwards.
    ASSERT_EQ(changed.size(), 2u);
    // Changes come in the order of the later list, where "-3 dB" stands ahead of "12 ms".
    EXPECT_EQ(changed[0].string, "-3 dB");
    EXPECT_EQ(changed[1].string, "12 ms");
}

// Faces as a recogniser reports them, in pixels of a 400 x 200 window image.
TEST(EditorFaceLabelsTest, PairsEachValueWithTheLabelAboveIt) {
    struct Case {
        const char* name;
        std::vector<RecognizedText> boxes;
        const char* expected;
    };
    // Coordinates here are pixels; recognize divides them by 400 and 200 before any pairing is
    // done.
    auto box = [](const char* s, double x, double y, double w, double h) {
        return RecognizedText{s, makeRect(x, y, w, h), 0.9};
    };
    // A label is split into words only when it is wider than one and a half values. "Makeup Knee"
    // is 200 wide against 1.5 x 40 = 60, so it is split, and the value centres 50 and 190 fall on
    // either side of its middle at 120. "Gain Reduction" is 80 wide against 1.5 x 60 = 90 and
    // stays whole. Where labels are stacked, "Attack" at 40 is nearer to the value at 100 than
    // "Compressor" at 0.
    const Case cases[] = {
        {"two knobs, values listed top to bottom then left to right",
         {box("Ratio", 160, 20, 40, 12), box("Threshold", 20, 20, 70, 12), box("4.0:1", 162, 100, 36, 12),
          box("-18.0 dB", 25, 100, 60, 12)},
         "Threshold: -18.0 dB; Ratio: 4.0:1"},
        {"the nearest label above wins over a higher one",
         {box("Compressor", 0, 0, 200, 14), box("Attack", 20, 40, 50, 12), box("10.0 ms", 20, 100, 50, 12)},
         "Attack: 10.0 ms"},
        {"a label below or beside the value does not name it",
         {box("1,000 Hz", 20, 40, 60, 12), box("Freq", 20, 70, 40, 12), box("Gain", 200, 20, 40, 12)},
         ""},
        {"a wide two-word label over two values names each by its own word",
         {box("Makeup Knee", 20, 20, 200, 12), box("6.0 dB", 30, 60, 40, 12), box("3.0 dB", 170, 60, 40, 12)},
         "Makeup: 6.0 dB; Knee: 3.0 dB"},
        {"a label no wider than one and a half values stays whole",
         {box("Gain Reduction", 20, 20, 80, 12), box("-4.5 dB", 25, 60, 60, 12)},
         "Gain Reduction: -4.5 dB"},
        {"labels that carry their own colon are listed as they read, but not the view menu",
         {box("Rate: 2.0 Hz", 20, 150, 90, 12), box("View: Editor", 300, 5, 80, 12),
          box("Mode: a name much longer than forty characters in all", 20, 180, 300, 12)},
         "Rate: 2.0 Hz"},
        {"a label's edge is widened by a hundredth of the image",
         {box("Mix", 100, 20, 30, 12), box("100 %", 129, 60, 8, 12), box("Pan", 200, 20, 30, 12),
          box("0.5", 231, 60, 8, 12)},  // value centres 133 and 235, label edges 130 + 4 and 230 + 4
         "Mix: 100 %"},
    };
    for (const auto& c : cases) {
        FakeRecognizer recognizer;
        recognizer.answer = c.boxes;
        auto texts = EditorFace::recognize(recognizer, blankImage(400, 200));
        EXPECT_EQ(EditorFace::labelledValues(texts), c.expected) << c.name;
    }
}

TEST(EditorFaceLabelsTest, ReadParametersGivesLabelsAndValuesApart) {
    FakeRecognizer recognizer;
    // Three ways a value gets its label: from the text above it, from the same text without a
    // colon, and from the same text after a colon. Four texts therefore give three parameters, and
    // a value after a colon may be a word.
    recognizer.answer = {{"Threshold", makeRect(20, 20, 70, 12), 0.9},
                         {"-18.0 dB", makeRect(25, 100, 60, 12), 0.9},
                         {"Ratio 4:1", makeRect(200, 150, 60, 12), 0.9},
                         {"Mode: Vintage", makeRect(300, 150, 80, 12), 0.9}};
    auto values = EditorFace::readParameters(recognizer, blankImage(400, 200));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].label, "Threshold");
    EXPECT_EQ(values[0].value, "-18.0 dB");
    EXPECT_EQ(values[1].label, "Ratio");
    EXPECT_EQ(values[1].value, "4:1");
    // The line keeps the whole text as recognised, beside the label and value cut from it.
    EXPECT_EQ(values[1].line, "Ratio 4:1");
    EXPECT_EQ(values[2].label, "Mode");
    EXPECT_EQ(values[2].value, "Vintage");
}

TEST(EditorFaceRecognizeTest, GivesTrimmedTextsInImageFractionsAndLogsWhatItFound) {
    testing::ScopedCapturingLog log;
    FakeRecognizer recognizer;
    recognizer.answer = {{"  Drive\t", makeRect(40, 50, 80, 20), 0.9}, {"   ", makeRect(0, 0, 10, 10), 0.9}};
    auto texts = EditorFace::recognize(recognizer, blankImage(400, 200));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].string, "Drive");
    // Each pixel measure is divided by the image's width or height: 40/400 = 0.1, 50/200 = 0.25,
    // 80/400 = 0.2 and 20/200 = 0.1.
    EXPECT_EQ(texts[0].box, makeRect(0.1, 0.25, 0.2, 0.1));
    // A piece of blanks is kept as an empty text: it is what lies nearest its own place.
    EXPECT_EQ(texts[1].string, "");
    EXPECT_EQ(texts[1].box, makeRect(0, 0, 0.025, 0.05));
    // The point is the exact centre of the blank piece. Were that piece dropped, nothing would be
    // in reach, as "Drive" has its centre at (0.2, 0.3).
    auto nearest = EditorFace::text(Point{0.0125, 0.025}, texts);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->string, "");
    EXPECT_TRUE(log->contains("[EditorFace] 2 pieces of text on a 400x200 image"));

    // No answer and an empty answer are treated alike: an empty list comes back and the failure is
    // logged.
    for (auto answer :
         {std::optional<std::vector<RecognizedText>>{}, std::optional(std::vector<RecognizedText>{})}) {
        // Cleared in each round, so that the message from the first answer cannot satisfy the
        // check for the second.
        log->clear();
        recognizer.answer = answer;
        EXPECT_TRUE(EditorFace::recognize(recognizer, blankImage(300, 100)).empty());
        EXPECT_TRUE(log->contains("[EditorFace] text recognition failed on a 300x100 image"));
    }
}

// A window server with a fixed list and images for some window numbers.
class FakeWindowServer final : public WindowServer {
  public:
    // No value means that the server gives no window list at all. Both list calls return this same
    // list.
    std::optional<std::vector<WindowInfo>> windows;
    // A window number without an entry here has no image to give.
    std::map<std::int64_t, WindowImage> images;
    std::optional<std::vector<WindowInfo>> onScreenWindows() override { return windows; }
    std::optional<std::vector<WindowInfo>> allWindows() override { return windows; }
    std::vector<ScreenInfo> screens() override { return {}; }
    std::optional<WindowImage> windowImage(std::int64_t number) override {
        auto found = images.find(number);
        if (found == images.end()) return std::nullopt;
        return found->second;
    }
};

WindowInfo window(std::int64_t number, Pid pid, Rect bounds) {
    WindowInfo info;
    info.windowNumber = number;
    info.ownerPid = pid;
    info.bounds = bounds;
    return info;
}

TEST(EditorFaceCaptureTest, TakesTheImageOfTheLogicWindowThatMatchesTheFrame) {
    testing::ScopedCapturingLog log;
    FakeWindowServer server;
    Rect frame = makeRect(100, 100, 400, 300);
    // The distance is the sum of the differences in x, y, width and height: window 2 is off by 4,
    // window 3 by 1 + 1 + 1 + 0 = 3. Window 1 fits exactly but belongs to process 77, so the owner
    // has to be checked before the fit.
    server.windows = std::vector<WindowInfo>{
        window(1, 77, frame),                         // another process's window
        window(2, 42, makeRect(104, 100, 400, 300)),  // 4 points off
        window(3, 42, makeRect(101, 101, 401, 300)),  // 3 points off: the best
        window(4, 42, makeRect(100, 100, 400, 312)),  // 12 points off: another window
    };
    // The last window also loses its bounds, so the search meets an entry of the right process
    // that has nothing to compare.
    server.windows->back().bounds.reset();
    // Each image has its own size, so the width of the result tells which window was taken.
    server.images[2] = blankImage(2, 2);
    server.images[3] = blankImage(3, 3);
    auto image = EditorFace::capture(server, frame, 42);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);

    // Twelve points off in all is too far.
    server.windows = std::vector<WindowInfo>{window(5, 42, makeRect(106, 100, 400, 306))};
    // Neither difference is above 6, but x and height are added: 6 + 6 = 12.
    EXPECT_FALSE(EditorFace::capture(server, frame, 42));
    EXPECT_TRUE(log->contains(
        "[EditorFace] no on-screen window matches the plugin window frame {{100, 100}, {400, 300}}"));

    server.windows = std::vector<WindowInfo>{window(6, 42, frame)};
    // The window matches, yet its image has no pixels; capture reports that as a failure instead
    // of passing on an empty image.
    server.images[6] = WindowImage{};
    EXPECT_FALSE(EditorFace::capture(server, frame, 42));
    EXPECT_TRUE(log->contains("[EditorFace] the window image came back empty (window 6)"));

    server.windows.reset();
    EXPECT_FALSE(EditorFace::capture(server, frame, 42));
}

class EditorFaceStoreTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so no test sees a file left by another.
    testing::TempDir dir;
    fs::path file() const { return dir.path() / "editor-face.json"; }
    // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
    // statement, so the file is complete before a loader opens it.
    void write(const std::string& contents) const { std::ofstream(file(), std::ios::binary) << contents; }
};

TEST_F(EditorFaceStoreTest, SavesCompactlyAndReadsBack) {
    EditorFace::LearnedFaces faces;
    // A record holds x, y, the unit and the samples, which map a knob position to the value read
    // there: position 37 gave 2100 ms.
    faces["Space Designer|decay"] = {0.41, 0.73, "ms", {{37, 2100}, {47, 2500}}};
    faces["?|mix"] = {0.2, 0.5, "", {{0, 0}}};
    ASSERT_TRUE(EditorFace::saveLearned(file(), faces));
    auto contents = readWholeFile(file());
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->find('\n'), std::string::npos);
    // JSON keys are strings, so the integer position 37 is written as "37" and has to be turned
    // back into a number on loading.
    EXPECT_NE(contents->find("\"37\":2100"), std::string::npos);

    auto loaded = EditorFace::loadLearned(file());
    ASSERT_EQ(loaded.size(), 2u);
    const auto& decay = loaded.at("Space Designer|decay");
    EXPECT_DOUBLE_EQ(decay.x, 0.41);
    EXPECT_DOUBLE_EQ(decay.y, 0.73);
    EXPECT_EQ(decay.unit, "ms");
    EXPECT_EQ(decay.samples, (std::map<int, double>{{37, 2100}, {47, 2500}}));
}

TEST_F(EditorFaceStoreTest, ADamagedRecordIsSkippedAndTheOthersKept) {
    testing::ScopedCapturingLog log;
    // Eight records, of which three are kept. The five skipped have no unit, a position above 100,
    // a position that is no number, a sample value stored as text, or an array in place of a
    // record.
    write(R"({"A|ok":{"x":0.1,"y":0.2,"unit":"hz","samples":{"10":100}},)"
          R"("A|no unit":{"x":0.1,"y":0.2,"samples":{}},)"
          R"("A|bad position":{"x":0.1,"y":0.2,"unit":"","samples":{"101":1}},)"
          R"("A|word position":{"x":0.1,"y":0.2,"unit":"","samples":{"half":1}},)"
          R"("A|text sample":{"x":0.1,"y":0.2,"unit":"","samples":{"5":"1"}},)"
          R"("A|long unit":{"x":0.1,"y":0.2,"unit":"aaaaaaaaaaaaaaaaaaaa","samples":{}},)"
          R"("A|not a record":[1,2],)"
          R"("B|ok":{"x":0.3,"y":0.4,"unit":"","samples":{}}})");
    auto loaded = EditorFace::loadLearned(file());
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(loaded.count("A|ok"));
    EXPECT_TRUE(loaded.count("B|ok"));
    EXPECT_EQ(loaded["A|long unit"].unit, "aaaaaaaaaaaaaaaaaaaa") << "a long unit is still a text";
    // The log names the field at fault; here it is the unit that "A|no unit" lacks.
    EXPECT_TRUE(log->contains("skipped a learned face (unit: "));

    // Saving what was kept leaves a file with the good records, never an empty one.
    ASSERT_TRUE(EditorFace::saveLearned(file(), loaded));
    EXPECT_EQ(EditorFace::loadLearned(file()).size(), 3u);
}

TEST_F(EditorFaceStoreTest, AFileThatCannotBeUsedGivesAnEmptyStore) {
    EXPECT_TRUE(EditorFace::loadLearned(file()).empty());  // missing
    // Cut off in the middle of a record, so it does not parse. The next contents do parse, but
    // hold an array where an object is needed.
    write("{\"A|x\": {\"x\": 0.1");
    EXPECT_TRUE(EditorFace::loadLearned(file()).empty());
    write("[1, 2]");
    EXPECT_TRUE(EditorFace::loadLearned(file()).empty());
}

TEST_F(EditorFaceStoreTest, EveryRecordIsKeptHoweverManyAndHoweverLongTheirNames) {
    // Thousands of controls, names of any length and a file of megabytes: all of it is the user's
    // learning, read back whole and saved whole.
    EditorFace::LearnedFaces faces;
    std::map<int, double> samples;
    // Covers every position from 0 to 100, both ends included, which makes 101 samples a record.
    for (int p = 0; p <= 100; ++p) samples[p] = 1000.0 + p;
    const std::string longName(700, 'n');
    // Starting at 100000 gives every name six digits, the last being "P|103999". 4000 records of
    // 101 samples are 404,000 samples of about ten bytes each, and with the fields around them the
    // file passes 4 MiB.
    for (int i = 0; i < 4000; ++i) faces["P|" + std::to_string(100000 + i)] = {0.5, 0.5, "hz", samples};
    faces["P|" + longName] = {0.5, 0.5, "ms", {{1, 2}}};
    ASSERT_TRUE(EditorFace::saveLearned(file(), faces));
    EXPECT_GT(fs::file_size(file()), 4u * 1024 * 1024);
    auto loaded = EditorFace::loadLearned(file());
    EXPECT_EQ(loaded.size(), faces.size());
    EXPECT_TRUE(loaded.count("P|" + longName));
    EXPECT_EQ(loaded["P|103999"].samples, samples);

    // Saved once more from what was loaded, since a limit applied while saving would show only in
    // this second round.
    ASSERT_TRUE(EditorFace::saveLearned(file(), loaded));
    EXPECT_EQ(EditorFace::loadLearned(file()).size(), faces.size());
}

TEST_F(EditorFaceStoreTest, AFileLargerThanAnyLearningIsNeitherReadNorWrittenOver) {
    testing::ScopedCapturingLog log;
    std::string big = R"({"A|ok":{"x":0.1,"y":0.2,"unit":"","samples":{}},"pad":")";
    // The padding alone is as long as the limit, so the record before it takes the file over. The
    // whole is still well-formed JSON with a good record in it, so size is the reason it is
    // refused.
    big += std::string(EditorFace::kMaxStoreBytes, 'x') + "\"}";
    write(big);
    EXPECT_TRUE(EditorFace::loadLearned(file()).empty());
    EXPECT_TRUE(log->contains("editor-face.json is larger than "));

    // Loading gave an empty store, so a save that did not check the size would replace everything
    // in the file with this one record. It is refused instead, and the error says that the
    // learning lasts for this session only.
    const auto saved = EditorFace::saveLearned(file(), {{"B|x", {0.1, 0.1, "", {}}}});
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.error.find("kept for this session only"), std::string::npos) << saved.error;
    EXPECT_EQ(fs::file_size(file()), big.size()) << "the file is left as it was";
}

TEST_F(EditorFaceStoreTest, WritesIntoAnExistingFolderOnlyAndReplacesTheFileWhole) {
    auto missing = dir.path() / "absent" / "editor-face.json";
    EXPECT_FALSE(EditorFace::saveLearned(missing, {{"A|x", {0.1, 0.1, "", {}}}}));
    // Saving must not create the folder, so the path has to exist beforehand.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // What was there is not JSON and is longer than nothing, so any of it left behind would make
    // the load below fail.
    write("old contents");
    ASSERT_TRUE(EditorFace::saveLearned(file(), {{"A|x", {0.1, 0.1, "", {}}}}));
    EXPECT_EQ(EditorFace::loadLearned(file()).size(), 1u);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "editor-face.json");  // no temporary file left beside it
}

}  // namespace
}  // namespace velmora
