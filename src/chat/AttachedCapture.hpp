#pragma once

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

}  // namespace velmora
