#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Result of a single tool call: JSON output text, plus images for the tools that return any.
struct AgentToolOutputPayload {
    // An image that goes to the model with the output (spectrograms).
    struct ImageAttachment {
        std::string caption;  // "Spectrogram — <track>" for the audio analysis
        std::string dataURL;  // "data:image/jpeg;base64,…" (PNG also accepted by the artifact store)
    };

    std::string callID;
    std::string outputJSON;
    std::optional<std::vector<ImageAttachment>> additionalImageAttachments;
};

}  // namespace velmora
