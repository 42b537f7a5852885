#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "conversation/ConversationStore.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// What goes with the next message besides its text: images the user drops on the composer (saved
// in the support folder's Captures folder and queued as pending captures of the thread), removing
// them from the queue again, and the thread's song brief. Each action acts on the thread it is given
// and returns the status line the chat window shows. saveDroppedImage may run on any thread (it
// keeps no state of its own); the others run on the GUI thread.
class ComposerAttachments {
  public:
    struct Services {
        ConversationStore& store;
        LogicInspector& inspector;
        const Clock& clock;
        // Whether the process is trusted for Accessibility, so the capture's Logic context may read it.
        std::function<bool()> accessibilityTrusted;
    };
    struct DropOutcome {
        bool queued = false;  // the image was saved and queued: the pending count goes up by one
        std::string statusMessage;
    };

    explicit ComposerAttachments(Services services) : s_(std::move(services)) {}

    // Saves the image as "drop-<UUID>.<extension>" in the Captures folder and queues it on `threadID`.
    DropOutcome acceptDroppedImage(std::string_view data, std::string_view fileExtension,
                                   const std::string& threadID);
    // A fresh name for a dropped image: "drop-<UUID>.<extension>".
    static std::string dropFileName(std::string_view fileExtension);
    // Saves the image under `fileName` (one of dropFileName's) in the Captures folder and queues it
    // on `threadID` with a Logic snapshot taken now, its Accessibility data read when
    // `readAccessibility`.
    DropOutcome saveDroppedImage(std::string_view data, const std::string& fileName,
                                 const std::string& threadID, bool readAccessibility);
    // saveDroppedImage in two steps, so that several images' records go to the store in one write:
    // the file saved and its record made (or the failure's status line), then the records queued.
    struct PreparedImage {
        std::optional<CaptureMetadata> capture;
        std::string failure;
    };
    PreparedImage prepareDroppedImage(std::string_view data, const std::string& fileName,
                                      bool readAccessibility);
    void queueDroppedImages(const std::vector<CaptureMetadata>& captures, const std::string& threadID);
    // Empties the thread's queue; the saved files stay. Returns the status line.
    std::string clearPendingCaptures(const std::string& threadID);
    // Stores the brief (a blank text clears it) and returns the thread's new state.
    ConversationStateResponse saveSongBrief(const std::string& brief, const std::string& threadID);
    // The status line after the applied brief is `appliedBrief`.
    static std::string songBriefStatus(const std::string& appliedBrief);

    // The extension as it may enter a file name: ASCII letters and digits only, at most 10 of them,
    // so no separator, dot or control character from outside reaches the path; "png" when none is left.
    static std::string cleanExtension(std::string_view fileExtension);

  private:
    Services s_;
};

}  // namespace velmora
