/*
 * Turns the bytes of a dropped image into a file and a capture record, and hands the record to the
 * conversation store, which also takes the song brief. A drop is named, saved, recorded and queued
 * in that order, so a failed write queues nothing. The object itself holds only its services;
 * captures and briefs are passed on under the thread ID given to each call.
 */
#include "ui/ComposerAttachments.hpp"

#include "base/AtomicFile.hpp"
#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "capture/CaptureMetadata.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

std::string ComposerAttachments::cleanExtension(std::string_view fileExtension) {
    constexpr std::size_t kMaximumLength = 10;
    std::string out;
    for (char c : fileExtension) {
        const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Other characters are skipped and the scan goes on, so "../p-n.g" becomes "png". Letter
        // case is kept.
        if (ascii) out.push_back(c);
        // The limit counts kept characters, not those read.
        if (out.size() == kMaximumLength) break;
    }
    return out.empty() ? "png" : out;
}

std::string ComposerAttachments::dropFileName(std::string_view fileExtension) {
    return "drop-" + RandomId::uuid() + "." + cleanExtension(fileExtension);
}

ComposerAttachments::DropOutcome ComposerAttachments::acceptDroppedImage(std::string_view data,
                                                                         std::string_view fileExtension,
                                                                         const std::string& threadID) {
    // An unset accessibilityTrusted counts as not trusted; calling an empty std::function would
    // throw.
    return saveDroppedImage(data, dropFileName(fileExtension), threadID,
                            s_.accessibilityTrusted && s_.accessibilityTrusted());
}

ComposerAttachments::DropOutcome ComposerAttachments::saveDroppedImage(std::string_view data,
                                                                       const std::string& fileName,
                                                                       const std::string& threadID,
                                                                       bool readAccessibility) {
    auto prepared = prepareDroppedImage(data, fileName, readAccessibility);
    if (!prepared.capture) return {false, prepared.failure};
    queueDroppedImages({*prepared.capture}, threadID);
    return {true, "Attached image."};
}

ComposerAttachments::PreparedImage ComposerAttachments::prepareDroppedImage(std::string_view data,
                                                                            const std::string& fileName,
                                                                            bool readAccessibility) {
    std::error_code error;
    const auto folder = AppPaths::appSupportDirectory("Captures");
    // This overload reports a failure through error instead of throwing; the write below decides
    // the outcome.
    std::filesystem::create_directories(folder, error);
    const auto file = folder / fileName;
    if (auto written = writeFileAtomically(file, data); !written)
        return {std::nullopt, "Drop failed: " + written.error};

    CaptureMetadata capture;
    capture.timestamp = Timestamp::now(s_.clock);
    capture.mode = CaptureMode::display;
    capture.filePath = file.string();
    // The snapshot comes after the write, so a drop that could not be saved never asks the
    // inspector.
    capture.logicContext = s_.inspector.snapshot(readAccessibility);
    return {std::move(capture), {}};
}

void ComposerAttachments::queueDroppedImages(const std::vector<CaptureMetadata>& captures,
                                             const std::string& threadID) {
    s_.store.appendPendingCaptures(captures, threadID);
}

std::string ComposerAttachments::clearPendingCaptures(const std::string& threadID) {
    s_.store.clearPendingCaptures(threadID);
    return "Removed attached image.";
}

ConversationStateResponse ComposerAttachments::saveSongBrief(const std::string& brief,
                                                             const std::string& threadID) {
    std::optional<std::string> stored;
    // Trimming only decides whether the brief is blank: "  slow waltz " is stored with its blanks,
    // while "   " passes no value.
    if (!text::trim(brief).empty()) stored = brief;
    return s_.store.updateSongBrief(stored, threadID);
}

std::string ComposerAttachments::songBriefStatus(const std::string& appliedBrief) {
    // Tests for exact emptiness without trimming, so a text of blanks would give "Saved."
    return appliedBrief.empty() ? "Cleared the song brief." : "Saved.";
}

}  // namespace velmora
