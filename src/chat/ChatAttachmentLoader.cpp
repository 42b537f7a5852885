/*
 * Reads a thread's pending captures from disk and packs the usable ones as base64 data URLs. The
 * public call picks the thread the work runs on; load() then takes the queue once and sends each
 * capture that has a file path through the path and size checks, the image conversion and the
 * encoding. One bad file does not end the load: it is passed over, or listed as refused when there
 * is a reason to report.
 */
#include "chat/ChatAttachmentLoader.hpp"

#include <fstream>
#include <future>

#include "base/Base64.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kContextLabel = "user-queued Logic screenshot";

// Compares whole path components, not characters: /a/bc is not inside /a/b, though the string
// starts the same. The root itself counts as inside. Names are matched literally, so the caller
// resolves links and ".." in both paths first.
bool isInside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

ChatAttachmentLoader::ChatAttachmentLoader(ConversationStore& conversationStore, MainExecutor& mainExecutor,
                                           std::vector<fs::path> allowedRoots, std::uintmax_t maxFileBytes)
    : conversationStore_(conversationStore),
      mainExecutor_(mainExecutor),
      allowedRoots_(std::move(allowedRoots)),
      maxFileBytes_(maxFileBytes) {}

ChatAttachmentLoader::Result ChatAttachmentLoader::loadAttachedCaptureInput(
    const std::optional<std::string>& threadID, bool includePendingCaptures) {
    if (!includePendingCaptures) return {};
    // Off the main thread the caller may block, so the files are read in place. On it, the .get()
    // below waits for the task, which keeps the captured this valid for as long as load() runs.
    if (!mainExecutor_.isMainThread()) return load(threadID);
    // Without a thread for it the files are read here: the window waits for them either way.
    return startTaskOrDefer(
               [this, threadID] { return load(threadID); },
               [](const std::system_error& e) {
                   logTaggedIfPossible("ChatAttachmentLoader", [&] {
                       return "attachments are read on the window's thread: no thread for them: " +
                              std::string(e.what());
                   });
               })
        .get();
}

ChatAttachmentLoader::Result ChatAttachmentLoader::load(const std::optional<std::string>& threadID) {
    Result result;
    AttachedCaptureInput input;
    result.queued = conversationStore_.pendingCaptures(threadID);
    for (const auto& capture : result.queued) {
        // Captures without a file show up only in result.queued.
        if (!capture.filePath) continue;
        std::string reason;
        auto bytes = readAllowedFile(*capture.filePath, reason);
        if (!bytes) {
            // An empty reason marks a quiet skip: the file is gone, its size cannot be read or it
            // does not open.
            if (!reason.empty()) result.refused.push_back({*capture.filePath, reason});
            continue;
        }
        // extension() keeps the dot, so "shot.JPG" gives ".JPG", then "JPG", which mimeType()
        // lowercases to image/jpeg.
        std::string extension = fs::path(*capture.filePath).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        WireImage image = wireImage(std::move(*bytes), mimeType(extension));
        input.captures.push_back(
            {capture, "data:" + image.mimeType + ";base64," + encodeBase64(image.data), kContextLabel});
    }
    // The optional stays unset instead of holding an empty list, so a set input has at least one
    // capture.
    if (!input.captures.empty()) result.input = std::move(input);
    return result;
}

std::optional<std::string> ChatAttachmentLoader::readAllowedFile(const fs::path& path,
                                                                 std::string& reason) const {
    std::error_code ec;
    // A file that went away is skipped quietly, as it always was: the user deleted it.
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) {
        reason = "The attachment's path cannot be resolved.";
        return std::nullopt;
    }
    bool allowed = false;
    for (const auto& root : allowedRoots_) {
        // The roots are resolved as well; otherwise a root reached through a link would never
        // match the resolved file path. A root that fails to resolve is passed over and the others
        // still count.
        fs::path realRoot = fs::weakly_canonical(root, ec);
        if (!ec && isInside(real, realRoot)) allowed = true;
    }
    if (!allowed) {
        reason = "The attachment lies outside the folders images are attached from.";
        return std::nullopt;
    }
    auto status = fs::status(real, ec);
    if (ec || !fs::is_regular_file(status)) {
        reason = fs::is_directory(status) ? "The attachment is a folder, not an image file."
                                          : "The attachment is not a regular file.";
        return std::nullopt;
    }
    auto size = fs::file_size(real, ec);
    if (ec) return std::nullopt;
    if (size > maxFileBytes_) {
        // Whole megabytes, rounded down: the default cap of 52,428,800 bytes reads as 50 MB. A
        // file of exactly the cap is accepted.
        reason = "The attachment is larger than the " + std::to_string(maxFileBytes_ / (1024 * 1024)) +
                 " MB limit.";
        return std::nullopt;
    }
    std::ifstream in(real, std::ios::binary);
    if (!in) return std::nullopt;
    // Never more than the size checked above, even when the file grows meanwhile.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since the size check yields fewer bytes; without the trim the rest would
    // be zero padding.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string ChatAttachmentLoader::mimeType(const std::string& extension) {
    std::string e = text::lowercase(extension);
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "gif") return "image/gif";
    if (e == "webp") return "image/webp";
    return "image/png";
}

}  // namespace velmora
