#pragma once

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/ThreadStart.hpp"
#include "platform/Log.hpp"

namespace velmora {

// Starts a microphone's capture `work` into `thread`. When the system gives no thread, the failure
// is logged and returned as the start's error, and `thread` is left as it was.
template <class Work>
std::optional<std::string> startMicrophoneThread(std::thread& thread, Work&& work) {
    auto failure = startThreadOrSay(thread, "The microphone could not be started", std::forward<Work>(work));
    if (failure) logTagged("microphone", *failure, LogLevel::Error);
    return failure;
}

}  // namespace velmora
