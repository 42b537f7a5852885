/*
 * Gathers names slowly on one worker thread and merges them quickly on the caller's. refresh()
 * only raises a counter; run() takes one request at a time and has gather() call the two name
 * functions and store their results in the caches, which snapshot() merges with the fixed
 * glossary. The counter and flags belong to queueMutex_, the caches to lock_, and the two are
 * never held together here.
 */
#include "speech/SpeechVocabularyProvider.hpp"

#include <unordered_set>
#include <utility>

#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora {

// Order matters: snapshot() cuts from the end, so the last terms are the first to go when there
// are many track names.
const std::vector<std::string>& SpeechVocabularyProvider::producerGlossary() {
    static const std::vector<std::string> glossary = {"sidechain",
                                                      "de-esser",
                                                      "de-ess",
                                                      "808",
                                                      "LUFS",
                                                      "EQ",
                                                      "hi-hat",
                                                      "hi-hats",
                                                      "high-pass",
                                                      "low-pass",
                                                      "band-pass",
                                                      "makeup gain",
                                                      "auto gain",
                                                      "glue compressor",
                                                      "limiter",
                                                      "clipper",
                                                      "saturation",
                                                      "resonance",
                                                      "sibilance",
                                                      "headroom",
                                                      "crest factor",
                                                      "wet dry",
                                                      "reverb tail",
                                                      "plate reverb",
                                                      "slapback",
                                                      "ping-pong delay",
                                                      "stereo width",
                                                      "low mids",
                                                      "high mids",
                                                      "air band",
                                                      "sub bass",
                                                      "transients",
                                                      "crossfade",
                                                      "playhead",
                                                      "BPM",
                                                      "solo",
                                                      "un-solo",
                                                      "bypass",
                                                      "un-bypass",
                                                      "Channel EQ",
                                                      "Space Designer",
                                                      "ChromaVerb",
                                                      "Logic Pro",
                                                      "Velmora"};
    return glossary;
}

// The thread starts in the initialiser list and may enter run() before the constructor returns.
// That works because worker_ is the last member declared, so the mutexes, flags and name functions
// already exist.
SpeechVocabularyProvider::SpeechVocabularyProvider(NamesProvider trackNamesProvider,
                                                   NamesProvider pluginNamesProvider)
    : trackNamesProvider_(std::move(trackNamesProvider)),
      pluginNamesProvider_(std::move(pluginNamesProvider)),
      worker_([this] { run(); }) {}

SpeechVocabularyProvider::~SpeechVocabularyProvider() {
    {
        std::lock_guard guard(queueMutex_);
        // Set under the mutex, or the worker could miss it between testing its condition and
        // falling asleep, and join() would never return.
        stopping_ = true;
        pending_ = 0;
    }
    queueWake_.notify_all();
    // Callers in waitUntilIdle() are released too, as their condition accepts stopping_.
    queueIdle_.notify_all();
    worker_.join();
}

// Requests are counted, not merged: three quick calls lead to three gatherings in turn.
void SpeechVocabularyProvider::refresh() {
    {
        std::lock_guard guard(queueMutex_);
        if (stopping_) return;
        ++pending_;
    }
    queueWake_.notify_one();
}

void SpeechVocabularyProvider::waitUntilIdle() {
    std::unique_lock guard(queueMutex_);
    // pending_ drops before a gathering starts, so it is already 0 while the last one runs;
    // running_ covers that gap.
    queueIdle_.wait(guard, [this] { return stopping_ || (pending_ == 0 && !running_); });
}

void SpeechVocabularyProvider::run() {
    std::unique_lock guard(queueMutex_);
    for (;;) {
        queueWake_.wait(guard, [this] { return stopping_ || pending_ > 0; });
        if (stopping_) return;
        // Changed together with running_ in one hold of the mutex, so no waiter can see the queue
        // as idle in between.
        --pending_;
        running_ = true;
        // Keeping the mutex here would block refresh() for the whole gathering.
        guard.unlock();
        // A gathering that throws (a workstation call, memory running out) leaves both caches as
        // they were; the queue goes on with the next refresh.
        runContained("Dictation", "gathering the speech vocabulary failed", [this] { gather(); });
        guard.lock();
        running_ = false;
        if (pending_ == 0) queueIdle_.notify_all();
    }
}

void SpeechVocabularyProvider::gather() {
    // The gathering functions block on the workstation and the file system: never under the lock.
    std::vector<std::string> trackNames =
        trackNamesProvider_ ? trackNamesProvider_() : std::vector<std::string>{};
    bool pluginsMissing = false;
    {
        std::lock_guard guard(lock_);
        // Only the worker writes the caches, so this answer still holds at the store below.
        pluginsMissing = cachedPluginNames_.empty();
    }
    // Keep rescanning plug-in folders only until a scan returns results; after that, stop.
    std::vector<std::string> pluginNames;
    // Calling an empty std::function throws, which would also lose the track names just gathered.
    if (pluginsMissing && pluginNamesProvider_) pluginNames = pluginNamesProvider_();

    // Both stores follow both calls, so a throw above changes neither cache.
    std::lock_guard guard(lock_);
    // An empty result (no project open) never replaces what an earlier refresh found.
    if (!trackNames.empty()) cachedTrackNames_ = std::move(trackNames);
    if (!pluginNames.empty()) cachedPluginNames_ = std::move(pluginNames);
}

std::vector<std::string> SpeechVocabularyProvider::snapshot() const {
    std::vector<std::string> tracks;
    std::vector<std::string> plugins;
    {
        // Copying keeps the lock short; trimming and merging run without it.
        std::lock_guard guard(lock_);
        tracks = cachedTrackNames_;
        plugins = cachedPluginNames_;
    }
    std::vector<std::string> result;
    std::unordered_set<std::string> taken;
    // Track names come first so that the project's own spelling wins every tie and every cut.
    const std::vector<std::string>* lists[] = {&tracks, &producerGlossary(), &plugins};
    for (const auto* list : lists) {
        for (const auto& entry : *list) {
            // Counts kept entries, not skipped ones. With 110 distinct track names, none of them
            // in the glossary, 40 places remain for its 44 terms: the last four and all plug-in
            // names drop out.
            if (result.size() >= kSnapshotLimit) return result;
            std::string trimmed = text::trim(entry);
            if (trimmed.empty()) continue;
            // The first spelling wins: after a track named "LIMITER", the glossary's "limiter"
            // finds its key taken and is skipped.
            if (!taken.insert(text::lowercase(trimmed)).second) continue;
            result.push_back(std::move(trimmed));
        }
    }
    return result;
}

}  // namespace velmora
