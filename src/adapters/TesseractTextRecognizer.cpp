#include "adapters/TesseractTextRecognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/FolderListing.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLanguage = "eng";
// Images beyond this are not a window; refusing them keeps a bad capture from taking the memory.
constexpr long long kMaximumPixels = 64LL * 1024 * 1024;
constexpr int kMaximumSide = 16384;

bool holdsEnglish(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / (std::string(kLanguage) + ".traineddata"), ec);
}

// Window images come in points; Tesseract reads best when a capital letter is some 20 pixels tall or
// more, so small images are enlarged, by up to three times.
int enlargement(const WindowImage& image) {
    int side = std::max(image.width, image.height);
    return std::clamp(2400 / std::max(side, 1), 1, 3);
}

// Gray levels of the image as it would show over white (the pixels are premultiplied ARGB).
PIX* grayImage(const WindowImage& image) {
    PIX* pix = pixCreate(image.width, image.height, 8);
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix);
    int wpl = pixGetWpl(pix);
    for (int y = 0; y < image.height; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t argb = image.pixel(x, y);
            std::uint32_t uncovered = 255 - (argb >> 24);
            std::uint32_t r = std::min<std::uint32_t>(((argb >> 16) & 0xFF) + uncovered, 255);
            std::uint32_t g = std::min<std::uint32_t>(((argb >> 8) & 0xFF) + uncovered, 255);
            std::uint32_t b = std::min<std::uint32_t>((argb & 0xFF) + uncovered, 255);
            SET_DATA_BYTE(line, x, static_cast<int>((r * 299 + g * 587 + b * 114) / 1000));
        }
    }
    return pix;
}

bool hasLetterOrDigit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The English data has no minus sign: the engine reads one as an en or em dash, sometimes with a
// hyphen beside it. A run of dashes that starts a word and stands before a digit is given back as the
// minus it is.
std::string minusSigns(std::string_view word) {
    std::size_t at = 0;
    bool wide = false;
    while (at < word.size()) {
        if (word[at] == '-') {
            at += 1;
            continue;
        }
        bool dash = false;
        for (std::string_view d :
             {std::string_view("\u2014"), std::string_view("\u2013"), std::string_view("\u2012")})
            if (word.substr(at, d.size()) == d) {
                at += d.size();
                dash = wide = true;
                break;
            }
        if (!dash) break;
    }
    if (!wide || at == word.size() || word[at] < '0' || word[at] > '9') return std::string(word);
    return "-" + std::string(word.substr(at));
}

}  // namespace

// One word as the engine read it, with the line it belongs to.
struct TesseractTextRecognizer::Word {
    std::string text;
    Rect bounds;  // pixels of the enlarged image
    double confidence = 0;
    std::size_t line = 0;
};

std::vector<RecognizedText> TesseractTextRecognizer::lines(const std::vector<Word>& words, int scale) const {
    std::vector<double> heights;
    for (const auto& w : words) heights.push_back(w.bounds.size.height);
    double typical = 0;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        typical = heights[heights.size() / 2];
    }
    // Knobs and other round shapes come back as one or two tall characters ("@", "6", "eo"); a word that
    // short and three times as tall as the typical word is a drawing, not text.
    auto isDrawnShape = [typical](const Word& w) {
        return text::characterCount(w.text) <= 2 && w.bounds.size.height > 3 * typical;
    };
    std::vector<RecognizedText> out;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t end = i;
        std::vector<std::string> kept;
        double confidence = 0;
        double left = 0, top = 0, right = 0, bottom = 0;
        for (; end < words.size() && words[end].line == words[i].line; ++end) {
            const Word& w = words[end];
            if (isDrawnShape(w)) continue;
            if (kept.empty()) {
                left = w.bounds.minX(), top = w.bounds.minY(), right = w.bounds.maxX(),
                bottom = w.bounds.maxY();
            } else {
                left = std::min(left, w.bounds.minX()), top = std::min(top, w.bounds.minY());
                right = std::max(right, w.bounds.maxX()), bottom = std::max(bottom, w.bounds.maxY());
            }
            kept.push_back(w.text);
            confidence += w.confidence;
        }
        i = end;
        if (kept.empty()) continue;
        confidence /= static_cast<double>(kept.size());
        std::string line = text::join(kept, " ");
        if (confidence < minimumConfidence_ || !hasLetterOrDigit(line)) continue;
        out.push_back({std::move(line),
                       makeRect(left / scale, top / scale, (right - left) / scale, (bottom - top) / scale),
                       confidence});
    }
    return out;
}

struct TesseractTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

TesseractTextRecognizer::TesseractTextRecognizer(std::optional<fs::path> tessdata, double minimumConfidence)
    : tessdata_(std::move(tessdata)), minimumConfidence_(minimumConfidence) {}

TesseractTextRecognizer::~TesseractTextRecognizer() {
    if (engine_) engine_->api.End();
}

std::optional<fs::path> TesseractTextRecognizer::findTessdata() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        fs::path folder(prefix);
        if (holdsEnglish(folder)) return folder;
        if (holdsEnglish(folder / "tessdata")) return folder / "tessdata";
    }
    std::vector<fs::path> candidates;
    // Debian and Ubuntu install the data under a folder named after the engine's version.
    std::vector<fs::path> versions;
    const fs::path versionsFolder = "/usr/share/tesseract-ocr";
    listFolder(versionsFolder, [&](std::string_view name, ListedKind) {
        versions.push_back(versionsFolder / name / "tessdata");
    });
    std::sort(versions.rbegin(), versions.rend());
    candidates.insert(candidates.end(), versions.begin(), versions.end());
    for (const char* folder : {"/usr/share/tesseract-ocr/tessdata", "/usr/share/tessdata",
                               "/usr/local/share/tessdata", "/usr/share/tesseract/tessdata"})
        candidates.emplace_back(folder);
    for (const auto& folder : candidates)
        if (holdsEnglish(folder)) return folder;
    return std::nullopt;
}

bool TesseractTextRecognizer::start() {
    if (engine_) return true;
    if (startFailed_) return false;
    startFailed_ = true;
    auto folder = tessdata_ ? tessdata_ : findTessdata();
    if (!folder || !holdsEnglish(*folder)) {
        logTagged("TesseractTextRecognizer", "no English recognition data (eng.traineddata) was found",
                  LogLevel::Error);
        return false;
    }
    auto engine = std::make_unique<Engine>();
    // Language correction off: without the word lists, "4.0:1" and "dB" are not bent towards words.
    // The engine's own progress lines go nowhere.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
    std::vector<std::string> values = {"0", "0", "/dev/null"};
    if (engine->api.Init(folder->c_str(), kLanguage, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                         false) != 0) {
        logTagged("TesseractTextRecognizer", "the engine did not start with the data in " + folder->string(),
                  LogLevel::Error);
        return false;
    }
    // Faces scatter short labels and readouts over the window: find as much text as there is, in no
    // particular order, rather than paragraphs.
    engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    engine_ = std::move(engine);
    startFailed_ = false;
    return true;
}

std::optional<std::vector<RecognizedText>> TesseractTextRecognizer::recognize(const WindowImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaximumSide || image.height > kMaximumSide ||
        static_cast<long long>(image.width) * image.height > kMaximumPixels ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;

    std::lock_guard lock(mutex_);
    if (!start()) return std::nullopt;
    auto& api = engine_->api;

    PIX* gray = grayImage(image);
    if (!gray) return std::nullopt;
    int scale = enlargement(image);
    PIX* scaled = scale == 1
                      ? pixClone(gray)
                      : pixScaleGrayLI(gray, static_cast<l_float32>(scale), static_cast<l_float32>(scale));
    pixDestroy(&gray);
    if (!scaled) return std::nullopt;

    api.SetImage(scaled);
    api.SetSourceResolution(72 * scale);  // points are 1/72 inch
    int failed = api.Recognize(nullptr);
    std::optional<std::vector<RecognizedText>> result;
    if (failed == 0) {
        std::vector<Word> words;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        std::size_t line = 0;
        if (it) {
            do {
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
                std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!utf8 || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
                std::string word = minusSigns(text::trim(text::sanitizeUtf8(utf8.get())));
                if (word.empty()) continue;
                words.push_back({std::move(word), makeRect(left, top, right - left, bottom - top),
                                 std::clamp(it->Confidence(tesseract::RIL_WORD) / 100.0, 0.0, 1.0), line});
            } while (it->Next(tesseract::RIL_WORD));
        }
        result = lines(words, scale);
    }
    api.Clear();
    pixDestroy(&scaled);
    return result;
}

}  // namespace velmora
