#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureMetadata.hpp"

namespace velmora {

// One queued screenshot made ready for the model: its record, the image as a data URL and a label.
struct AttachedCapture {
    CaptureMetadata metadata;
    std::string imageDataURL;  // "data:<mime>;base64,<bytes>"
    std::string contextLabel;  // "user-queued Logic screenshot"
};

// The screenshots of one user message, in queue order; never empty when present.
struct AttachedCaptureInput {
    std::vector<AttachedCapture> captures;
};

// What a turn takes from its thread's queue: the images for the model, and the queue's records as
// they were read (those whose file could not be attached included). Once a request carried them, the
// turn takes exactly these records off the queue, so an image queued while it ran stays queued.
struct QueuedCaptures {
    std::optional<AttachedCaptureInput> input;
    std::vector<CaptureMetadata> queued;
};

}  // namespace velmora
