#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "platform/MediaAuthorization.hpp"

namespace velmora::sim {

// The simulated desktop's privacy settings for the microphone and speech recognition. A request
// while the answer is not yet known shows a prompt that stays open until the test answers it, as a
// user would; the answer becomes the stored status.
class SimMediaAuthorization final : public MediaAuthorization {
  public:
    void setStatus(MediaAuthorizationKind kind, MediaAuthorizationStatus status);

    // Prompts still open, oldest first.
    std::size_t openPrompts() const;
    // The user answers the oldest open prompt; false when none is open.
    bool answerPrompt(bool allow);
    int requestCount(MediaAuthorizationKind kind) const;

    MediaAuthorizationStatus status(MediaAuthorizationKind kind) override;
    void requestAccess(MediaAuthorizationKind kind, Completion completion) override;

  private:
    struct Prompt {
        MediaAuthorizationKind kind;
        Completion completion;
    };
    mutable std::mutex mutex_;
    std::map<MediaAuthorizationKind, MediaAuthorizationStatus> statuses_;
    std::map<MediaAuthorizationKind, int> requests_;
    std::deque<Prompt> prompts_;
};

}  // namespace velmora::sim
