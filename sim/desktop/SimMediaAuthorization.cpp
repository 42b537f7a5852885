/*
 * Keeps one status per kind and a queue of unanswered requests, both under one mutex.
 * requestAccess() either completes from the stored status or parks its completion in the queue;
 * answerPrompt() later takes the oldest one, stores the answer and runs it. A completion runs on
 * the thread that made the deciding call.
 */
#include "sim/desktop/SimMediaAuthorization.hpp"

#include <utility>

namespace velmora::sim {

void SimMediaAuthorization::setStatus(MediaAuthorizationKind kind, MediaAuthorizationStatus status) {
    std::lock_guard guard(mutex_);
    // Prompts already open stay open and still need answerPrompt(), whose answer then replaces
    // this status.
    statuses_[kind] = status;
}

std::size_t SimMediaAuthorization::openPrompts() const {
    std::lock_guard guard(mutex_);
    return prompts_.size();
}

bool SimMediaAuthorization::answerPrompt(bool allow) {
    Prompt prompt;
    {
        std::lock_guard guard(mutex_);
        if (prompts_.empty()) return false;
        prompt = std::move(prompts_.front());
        prompts_.pop_front();
        statuses_[prompt.kind] =
            allow ? MediaAuthorizationStatus::Authorized : MediaAuthorizationStatus::Denied;
    }
    // Run after the mutex is released: it is not recursive, so a completion that asks for status()
    // or requests access again would otherwise deadlock.
    prompt.completion(allow);
    return true;
}

int SimMediaAuthorization::requestCount(MediaAuthorizationKind kind) const {
    std::lock_guard guard(mutex_);
    auto it = requests_.find(kind);
    return it == requests_.end() ? 0 : it->second;
}

MediaAuthorizationStatus SimMediaAuthorization::status(MediaAuthorizationKind kind) {
    std::lock_guard guard(mutex_);
    auto it = statuses_.find(kind);
    return it == statuses_.end() ? MediaAuthorizationStatus::NotDetermined : it->second;
}

void SimMediaAuthorization::requestAccess(MediaAuthorizationKind kind, Completion completion) {
    MediaAuthorizationStatus current;
    {
        std::lock_guard guard(mutex_);
        ++requests_[kind];
        auto it = statuses_.find(kind);
        current = it == statuses_.end() ? MediaAuthorizationStatus::NotDetermined : it->second;
        if (current == MediaAuthorizationStatus::NotDetermined) {
            prompts_.push_back({kind, std::move(completion)});
            return;
        }
    }
    // Already answered: no prompt, the stored answer.
    completion(current == MediaAuthorizationStatus::Authorized);
}

}  // namespace velmora::sim
