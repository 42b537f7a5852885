#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/AudioBuffer.hpp"
#include "platform/SpeechRecognizer.hpp"

namespace velmora {

// The stream of converted microphone audio into a recognition. Audio yielded before the recognition
// is attached waits in the stream (it is never dropped); once attached, audio goes straight on.
// Finishing the stream ends the recognition's audio. Yield and finish may be called from any thread.
class DictationAudioStream {
  public:
    void yield(const PcmBuffer& buffer);
    // Ends the audio: the attached recognition is told now, a later one when it is attached.
    void finish();
    // Hands the waiting audio to the session and sends it everything that follows.
    void attach(std::shared_ptr<SpeechRecognitionSession> session);
    // Drops the session: nothing more reaches it.
    void detach();

  private:
    std::mutex mutex_;
    std::deque<PcmBuffer> waiting_;
    std::shared_ptr<SpeechRecognitionSession> session_;
    bool finished_ = false;
};

}  // namespace velmora
