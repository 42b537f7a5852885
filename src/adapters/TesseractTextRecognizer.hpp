#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/TextRecognizer.hpp"

namespace velmora {

// Text recognition with Tesseract (LSTM engine, English data, no dictionaries). The engine is started
// on the first recognition and kept; calls are serialised, since one engine reads one image at a time.
class TesseractTextRecognizer final : public TextRecognizer {
  public:
    // Tesseract also reads shapes (knobs, meters) as text, with a low confidence; lines below this are
    // dropped, as a platform recogniser reports only text it is sure of.
    static constexpr double kDefaultMinimumConfidence = 0.5;

    // `tessdata`: the folder that holds "eng.traineddata"; nothing: found by `findTessdata`.
    explicit TesseractTextRecognizer(std::optional<std::filesystem::path> tessdata = std::nullopt,
                                     double minimumConfidence = kDefaultMinimumConfidence);
    ~TesseractTextRecognizer() override;
    TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
    TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

    std::optional<std::vector<RecognizedText>> recognize(const WindowImage& image) override;

    // The folder of the English data: $TESSDATA_PREFIX (the folder itself or its "tessdata"
    // sub-folder), else the folders where distributions install it. Nothing when none holds
    // "eng.traineddata".
    static std::optional<std::filesystem::path> findTessdata();

  private:
    struct Engine;
    struct Word;

    bool start();  // with mutex_ held
    // The engine's words put back into lines, without the shapes it took for text.
    std::vector<RecognizedText> lines(const std::vector<Word>& words, int scale) const;

    std::optional<std::filesystem::path> tessdata_;
    double minimumConfidence_;
    std::mutex mutex_;
    std::unique_ptr<Engine> engine_;
    bool startFailed_ = false;
};

}  // namespace velmora
