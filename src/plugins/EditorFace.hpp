#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/AtomicFile.hpp"
#include "platform/AXTypes.hpp"
#include "platform/Geometry.hpp"
#include "platform/TextRecognizer.hpp"
#include "platform/WindowServer.hpp"

// Visual reading of a plug-in's Editor view: screenshot the window, OCR its text, parse numbers and
// units, pair each value with the label above it, and keep what readout-guided aiming found out
// about each control. Independent of Logic; the plug-in inspector passes in the window frame and
// Logic's process.
namespace velmora::EditorFace {

// A number read from a text, in its canonical unit.
struct Reading {
    double value = 0;
    std::string unit;  // lower case; "ms" for seconds, "hz" for kilohertz; empty for a bare number
    std::string text;  // the text as it was given
};

// One piece of recognised text.
struct Text {
    std::string string;  // whitespace-trimmed
    Rect box;            // normalised to the image (0 … 1), (0, 0) top-left, y increasing down
};

// One value of the face with its label, as `labelledValues` lists it.
struct LabelledValue {
    std::string label;  // the label above the value (or the word of it on the value's side)
    std::string value;  // the value text as recognised
    std::string line;   // the line of `labelledValues`: "label: value", or the recognised text itself
                        // for a label that carries its own colon and value
};

// What the aiming learned about one control: where its readout sits and which knob positions (whole
// hundredths, 0 to 100) showed which values (canonical unit).
struct Learned {
    double x = 0;  // readout centre, normalised image x
    double y = 0;  // readout centre, normalised image y (0 = top)
    std::string unit;
    std::map<int, double> samples;
};

// Learned controls by "<plug-in name or ?>|<parameter name lower-cased>".
using LearnedFaces = std::unordered_map<std::string, Learned>;

// The largest learned store read: a control's record takes a few kilobytes at most, so no user's
// learning comes near it; a larger file is neither read nor written over.
inline constexpr std::uintmax_t kMaxStoreBytes = kMaxReadBytes;

// The number in a text such as "2.5 s", "−12 dB", "4:1" or "1,000 Hz"; nothing for "Off", "1/4" or "C3".
std::optional<Reading> reading(std::string_view text);
// A target the readout can aim at: a number with a unit, or a bare number outside 0 to 1.
bool isRealUnitTarget(std::string_view text);
// A bare knob position: a number without a unit from 0 to 1 inclusive.
bool isBarePosition(const std::optional<std::string>& text);

// The image of the window of `pid` whose bounds match `windowFrame` (screen points) within 12 points
// in all; nothing (with a log line) when no on-screen window matches or the image comes back empty.
std::optional<WindowImage> capture(WindowServer& windowServer, const Rect& windowFrame, Pid pid);
// The pieces of text in `image`, in the recogniser's order; empty (with a log line) when recognition
// fails or finds nothing.
std::vector<Text> recognize(TextRecognizer& recognizer, const WindowImage& image);

// Every value text paired with the nearest label above it, then the labels that carry their own colon.
std::vector<LabelledValue> labelledLines(const std::vector<Text>& texts);
// The lines of `labelledLines` joined with "; " (empty when there are none).
std::string labelledValues(const std::vector<Text>& texts);
// The labelled values of a window image: recognition and pairing in one call, for a plug-in read off
// its own window.
std::vector<LabelledValue> readParameters(TextRecognizer& recognizer, const WindowImage& image);

// The text whose box centre is nearest `near` (fractions of the image), when closer than 0.04.
std::optional<Text> text(Point near, const std::vector<Text>& in);
// The number texts of `after` whose nearest text in `before` shows a different number.
std::vector<Text> changedReadouts(const std::vector<Text>& before, const std::vector<Text>& after);

// Path of "editor-face.json" in the support folder (cached; does not create the folder).
const std::filesystem::path& storeURL();
// The learned controls of this process, loaded from `storeURL()` on first use. Read and changed by the
// aiming only, one call at a time.
LearnedFaces& learned();
// Stores one control's record in `learned()`, replacing the key's earlier one.
void remember(const std::string& key, Learned record);
// Writes `learned()` to `storeURL()` atomically.
FileResult saveLearned();

// The learned store in `file`: a missing, unreadable or undecodable file gives an empty store, and so
// does one over `kMaxStoreBytes` (with a log line); a record that does not decode is skipped (with a
// log line) and the others kept.
LearnedFaces loadLearned(const std::filesystem::path& file);
// Writes `faces` to `file` compactly and atomically; the folder must exist. A file over
// `kMaxStoreBytes` already there was never read, so it is left as it is and the save fails (with a
// log line): what was learned stays in memory.
FileResult saveLearned(const std::filesystem::path& file, const LearnedFaces& faces);

}  // namespace velmora::EditorFace
