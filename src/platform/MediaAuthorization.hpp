#pragma once

#include <functional>

namespace velmora {

// What the user must allow before the application may listen.
enum class MediaAuthorizationKind { Microphone, SpeechRecognition };

enum class MediaAuthorizationStatus { NotDetermined, Denied, Restricted, Authorized };

// The desktop's privacy permissions for the microphone and for speech recognition.
class MediaAuthorization {
  public:
    using Completion = std::function<void(bool granted)>;

    virtual ~MediaAuthorization() = default;

    // The current answer; never asks the user.
    virtual MediaAuthorizationStatus status(MediaAuthorizationKind kind) = 0;
    // Asks the user with the system's prompt when the answer is not yet known. `completion` is called
    // once with whether access is granted, on any thread, possibly before this returns.
    virtual void requestAccess(MediaAuthorizationKind kind, Completion completion) = 0;
};

}  // namespace velmora
