#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

// Bias vocabulary for speech recognition: current project's track names, mixing jargon, installed
// plug-in names. Collecting them is slow (accessibility walk, folder scan), so refresh() runs on a
// private serial background queue while snapshot() returns cached values immediately.
class SpeechVocabularyProvider {
  public:
    using NamesProvider = std::function<std::vector<std::string>()>;

    // The fixed mixing terms, in order.
    static const std::vector<std::string>& producerGlossary();
    // The most entries a snapshot holds.
    static constexpr std::size_t kSnapshotLimit = 150;

    SpeechVocabularyProvider(NamesProvider trackNamesProvider, NamesProvider pluginNamesProvider);
    // Discards the refreshes still waiting and waits for the running one.
    ~SpeechVocabularyProvider();
    SpeechVocabularyProvider(const SpeechVocabularyProvider&) = delete;
    SpeechVocabularyProvider& operator=(const SpeechVocabularyProvider&) = delete;

    // Returns at once; the names are gathered later on the queue.
    void refresh();
    // The vocabulary from the caches, at once, on the caller's thread: track names, glossary, plug-in
    // names; trimmed, without empty entries or case-insensitive repeats, at most kSnapshotLimit.
    std::vector<std::string> snapshot() const;
    // Waits until every refresh queued so far has run (for callers that must see its result).
    void waitUntilIdle();

  private:
    void gather();
    void run();

    NamesProvider trackNamesProvider_;
    NamesProvider pluginNamesProvider_;

    mutable std::mutex lock_;  // guards the two caches
    std::vector<std::string> cachedTrackNames_;
    std::vector<std::string> cachedPluginNames_;

    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::condition_variable queueIdle_;
    std::size_t pending_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace velmora
