/*
 * Finds one process's window on screen by its frame, takes its picture, and turns the text
 * recognised in a picture into pieces placed as fractions of the image. `capture` yields the kind
 * of image that `recognize` and `readParameters` take, and `readParameters` hands the recognised
 * pieces on to `labelledLines`. Failures come back as nothing or an empty list with a log line,
 * except a missing window list, which is not logged.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "platform/Log.hpp"
#include "plugins/EditorFace.hpp"

namespace velmora::EditorFace {

namespace {
constexpr const char* kTag = "EditorFace";
// Bounds that differ from the window's frame by this much in all are another window.
constexpr double kMaxMismatch = 12;

std::string frameText(const Rect& r) {
    // Doubled braces are literal ones to fmt, so a 300 by 200 window at 10, 20 reads "{{10, 20},
    // {300, 200}}".
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", r.minX(), r.minY(), r.size.width, r.size.height);
}
}  // namespace

std::optional<WindowImage> capture(WindowServer& windowServer, const Rect& windowFrame, Pid pid) {
    auto windows = windowServer.onScreenWindows();
    if (!windows) return std::nullopt;
    const WindowInfo* best = nullptr;
    double bestMismatch = 0;
    for (const auto& window : *windows) {
        if (window.ownerPid != pid || !window.bounds) continue;
        const Rect& b = *window.bounds;
        double mismatch = std::abs(b.minX() - windowFrame.minX()) + std::abs(b.minY() - windowFrame.minY()) +
                          std::abs(b.size.width - windowFrame.size.width) +
                          std::abs(b.size.height - windowFrame.size.height);
        // Written as a negated less-than so that a NaN mismatch is skipped too. Differences of 3,
        // 3, 2 and 2 sum to 10 and pass; 3 on all four sum to 12 and do not.
        if (!(mismatch < kMaxMismatch)) continue;
        // On a tie the window listed first stays. `best` points into `windows`, which must not
        // change while it is in use.
        if (!best || mismatch < bestMismatch) {
            best = &window;
            bestMismatch = mismatch;
        }
    }
    if (!best) {
        logTagged(kTag, "no on-screen window matches the plugin window frame " + frameText(windowFrame));
        return std::nullopt;
    }
    auto image = windowServer.windowImage(best->windowNumber);
    if (!image || image->width <= 0 || image->height <= 0 || image->pixels.empty()) {
        logTagged(kTag, fmt::format("the window image came back empty (window {})", best->windowNumber));
        return std::nullopt;
    }
    return image;
}

std::vector<Text> recognize(TextRecognizer& recognizer, const WindowImage& image) {
    auto found = recognizer.recognize(image);
    if (!found || found->empty()) {
        logTagged(kTag, fmt::format("text recognition failed on a {}x{} image", image.width, image.height));
        return {};
    }
    logTagged(kTag,
              fmt::format("{} pieces of text on a {}x{} image", found->size(), image.width, image.height));
    // At least 1, so the divisions below never divide by zero.
    double width = std::max(image.width, 1);
    double height = std::max(image.height, 1);
    std::vector<Text> texts;
    for (const auto& piece : *found) {
        // A piece that trims to nothing stays: it still holds its place for the nearest-text look-ups.
        std::string string = text::trimSpaces(piece.text);
        const Rect& b = piece.bounds;
        texts.push_back({std::move(string), makeRect(b.minX() / width, b.minY() / height,
                                                     b.size.width / width, b.size.height / height)});
    }
    return texts;
}

std::vector<LabelledValue> readParameters(TextRecognizer& recognizer, const WindowImage& image) {
    return labelledLines(recognize(recognizer, image));
}

}  // namespace velmora::EditorFace
