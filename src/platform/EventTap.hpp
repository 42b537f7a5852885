#pragma once

#include <functional>
#include <memory>

#include "platform/Events.hpp"

namespace velmora {

// An active tap on the session's keyboard events: it sees every key event before applications do
// and may swallow it.
class KeyboardTap {
  public:
    virtual ~KeyboardTap() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

class EventTap {
  public:
    // Answers true to pass the event on, false to swallow it. Also called with the tap-disabled
    // notifications (TapDisabledByTimeout, TapDisabledByUserInput).
    using Callback = std::function<bool(const InputEvent&)>;

    virtual ~EventTap() = default;

    // Creates a tap for key-down and key-up events, inserted at the head of the session tap, run on
    // the main thread; disabled until enabled. Nothing when the system refuses it.
    virtual std::unique_ptr<KeyboardTap> createKeyboardTap(Callback callback) = 0;
};

}  // namespace velmora
