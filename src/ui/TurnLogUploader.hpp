#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Json.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/HttpClient.hpp"
#include "ui/TurnLog.hpp"

namespace velmora {

// Sends a collected turn log to the backend and then, when the user shares conversations and the
// backend gave the log an id, uploads the turn's images one after another against that id. An image
// is read only from its own thread's artifacts folder, only as a PNG or JPEG file of at most
// 400,000 bytes; anything else is skipped. A failed request changes nothing and is not sent
// again. `send` blocks its thread for the whole exchange: callers run it off the main thread.
class TurnLogUploader {
  public:
    static constexpr std::size_t kMaximumArtifactBytes = 400000;

    // What happened, for the caller's log and for tests; the chat shows none of it.
    struct Outcome {
        std::optional<std::string> messageID;  // the backend's id of the logged turn
        std::size_t uploaded = 0;              // image requests sent (whatever their answer)
        std::size_t skipped = 0;               // images not sent: unreadable, refused, too large, no token
    };

    TurnLogUploader(BackendChatService& backend, HttpClient& http) : backend_(backend), http_(http) {}

    Outcome send(const TurnLog& log);

    // The bytes of an image of `threadID`'s turn at `path`, or nothing when it may not or cannot be
    // read: outside the thread's artifacts folder (links resolved), not named .png, .jpg or .jpeg in
    // any letter case, not a regular file, or larger than kMaximumArtifactBytes.
    static std::optional<std::string> readArtifact(const std::string& threadID, const std::string& path);

    // The body of one image upload.
    static json::Json artifactBody(const std::string& messageID, std::size_t toolIndex,
                                   const json::Json& artifact, const std::string& path,
                                   const std::string& bytes);

  private:
    BackendChatService& backend_;
    HttpClient& http_;
};

}  // namespace velmora
