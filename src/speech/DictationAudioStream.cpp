/*
 * Queues audio until a session is attached, then passes it straight on; the mutex stays held
 * across calls into the session, so buffers from different threads keep their order.
 */
#include "speech/DictationAudioStream.hpp"

#include <utility>

namespace velmora {

void DictationAudioStream::yield(const PcmBuffer& buffer) {
    std::lock_guard guard(mutex_);
    if (finished_) return;
    if (session_) {
        session_->append(buffer);
    } else {
        waiting_.push_back(buffer);
    }
}

void DictationAudioStream::finish() {
    std::lock_guard guard(mutex_);
    if (finished_) return;
    finished_ = true;
    if (session_) session_->endAudio();
}

void DictationAudioStream::attach(std::shared_ptr<SpeechRecognitionSession> session) {
    std::lock_guard guard(mutex_);
    session_ = std::move(session);
    if (!session_) return;
    while (!waiting_.empty()) {
        session_->append(waiting_.front());
        waiting_.pop_front();
    }
    // A finish() that came before the session is passed on here, after the queue has drained.
    if (finished_) session_->endAudio();
}

void DictationAudioStream::detach() {
    std::lock_guard guard(mutex_);
    session_.reset();
    waiting_.clear();
}

}  // namespace velmora
