#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat/AttachedCapture.hpp"
#include "conversation/ConversationStore.hpp"
#include "platform/MainExecutor.hpp"

namespace velmora {

// Turns a thread's queued screenshots into images that travel in the first request of a turn: reads
// each file (only regular files inside the allowed folders, up to a size cap), shrinks and re-encodes
// a large image as JPEG, and wraps it as a data URL. Neither changes nor clears the queue.
class ChatAttachmentLoader {
  public:
    // Files larger than this are refused outright (a screenshot is a few megabytes).
    static constexpr std::uintmax_t kDefaultMaxFileBytes = 50ull * 1024 * 1024;
    static constexpr std::size_t kReencodeAboveBytes = 1'200'000;
    static constexpr int kMaxLongSide = 1800;
    // Images with more pixels than this are not decoded (an 8K screenshot has 33 million); a few
    // kilobytes of PNG can claim billions, and decoding takes four bytes for each.
    static constexpr std::uint64_t kMaxDecodedPixels = 40'000'000;
    // A JPEG is decoded scan by scan, each scan a pass over every pixel: scans times pixels above
    // this is not decoded (an ordinary progressive picture has about ten scans; 25 at the pixel limit).
    static constexpr std::uint64_t kMaxDecodedScanPixels = 1'000'000'000;

    // A queued capture that was not attached, and why (for the log and the chat window).
    struct Refusal {
        std::string path;
        std::string reason;
    };
    // What a load produced: the images (nothing when none) and the captures refused.
    struct Result {
        std::optional<AttachedCaptureInput> input;
        std::vector<Refusal> refused;
        std::vector<CaptureMetadata> queued;  // the queue as it was read
    };
    // An image ready for the wire.
    struct WireImage {
        std::string data;
        std::string mimeType;
    };

    // `allowedRoots`: the folders attachments may come from (a link that leads out of them is refused).
    ChatAttachmentLoader(ConversationStore& conversationStore, MainExecutor& mainExecutor,
                         std::vector<std::filesystem::path> allowedRoots,
                         std::uintmax_t maxFileBytes = kDefaultMaxFileBytes);

    // Blocks its caller; called from the main thread, the files are read on a worker thread meanwhile
    // so that a slow disk does not hold the main thread's own work.
    Result loadAttachedCaptureInput(const std::optional<std::string>& threadID, bool includePendingCaptures);

    // The bytes unchanged, or, above 1,200,000 bytes, a JPEG of at most 1800 px on the longer side when
    // that is smaller; PNG and JPEG are decoded, any other format goes out as it is, and so does an
    // image whose header states more than kMaxDecodedPixels or a JPEG whose scans over its pixels
    // exceed kMaxDecodedScanPixels.
    static WireImage wireImage(std::string data, std::string mimeType);
    static std::string mimeType(const std::string& extension);

  private:
    Result load(const std::optional<std::string>& threadID);
    // The file's bytes, or the reason it is refused.
    std::optional<std::string> readAllowedFile(const std::filesystem::path& path, std::string& reason) const;

    ConversationStore& conversationStore_;
    MainExecutor& mainExecutor_;
    std::vector<std::filesystem::path> allowedRoots_;
    std::uintmax_t maxFileBytes_;
};

}  // namespace velmora
