#include "adapters/TesseractTextRecognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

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

// The English data has no minus sign: the engine reads one as an en or em dash. A dash that starts a
// word and stands before a digit is given back as the minus it is.
std::string minusSigns(std::string s) {
    for (std::string_view dash :
         {std::string_view("\u2014"), std::string_view("\u2013"), std::string_view("\u2012")}) {
        std::size_t at = 0;
        while ((at = s.find(dash, at)) != std::string::npos) {
            std::size_t after = at + dash.size();
            bool startsWord = at == 0 || s[at - 1] == ' ';
            bool beforeDigit = after < s.size() && s[after] >= '0' && s[after] <= '9';
            if (startsWord && beforeDigit) {
                s.replace(at, dash.size(), "-");
                at += 1;
            } else {
                at = after;
            }
        }
    }
    return s;
}

}  // namespace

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
    std::error_code ec;
    std::vector<fs::path> versions;
    for (fs::directory_iterator it("/usr/share/tesseract-ocr", ec), end; !ec && it != end; it.increment(ec))
        versions.push_back(it->path() / "tessdata");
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
        result.emplace();
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!utf8) continue;
                std::string line = minusSigns(text::trim(text::sanitizeUtf8(utf8.get())));
                double confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
                if (line.empty() || confidence < minimumConfidence_ || !hasLetterOrDigit(line)) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
                result->push_back(
                    {line,
                     makeRect(static_cast<double>(left) / scale, static_cast<double>(top) / scale,
                              static_cast<double>(right - left) / scale,
                              static_cast<double>(bottom - top) / scale),
                     confidence});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api.Clear();
    pixDestroy(&scaled);
    return result;
}

}  // namespace velmora
