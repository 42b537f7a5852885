/*
 * Stands in for the ingest stores and turns each call into one line of text that a test can
 * compare. The overrides run on the ingest side and pass their line to record(), which blocks
 * while the target is held and then appends it. The test side steers with hold() and release() and
 * collects with waitFor(). One mutex guards the flag and the list, and one condition variable
 * serves both kinds of waiting. A hold() needs a release(), because record() waits without a
 * limit.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/AnalysisIngestTargets.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora::testing {

// Records every store call of the ingest jobs, in order; can hold the jobs until released.
class RecordingTargets final : public AnalysisIngestTargets {
  public:
    void ingestBars(const std::string& reportedName, const std::string& instanceID,
                    const std::vector<BarAnalysisEntry>& bars) override {
        record("bars " + instanceID + " " + reportedName + " " + std::to_string(bars.size()));
    }
    void appendChunk(const std::string& instanceID, const std::string& trackName, int sampleRate,
                     const std::vector<std::int16_t>& samples, double, std::optional<double>) override {
        record("chunk " + instanceID + " " + trackName + " " + std::to_string(sampleRate) + " " +
               std::to_string(samples.size()));
    }
    void ingestTransport(const std::string& instanceID, bool isMaster, std::optional<bool> isPlaying,
                         std::optional<int> bar, std::optional<double>, bool hasTimelineInfo) override {
        // A missing value is written as "-", so it differs from 0: "transport a master playing=1
        // bar=- timeline=0".
        record("transport " + instanceID + (isMaster ? " master" : "") +
               " playing=" + (isPlaying ? std::to_string(*isPlaying) : "-") +
               " bar=" + (bar ? std::to_string(*bar) : "-") + " timeline=" + std::to_string(hasTimelineInfo));
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits (bounded, real time) until `count` calls were recorded.
    std::vector<std::string> waitFor(std::size_t count) {
        // Returns a copy of the whole list, which may be longer than `count`, or shorter when the
        // time ran out, so callers should check its size before indexing.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stretched(std::chrono::seconds(30)), [&] { return calls_.size() >= count; });
        return calls_;
    }

  private:
    void record(std::string call) {
        std::unique_lock lock(mutex_);
        // A held call is not in the list yet, so waitFor() cannot see it before release().
        changed_.wait(lock, [&] { return !held_; });
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> calls_;
};

}  // namespace velmora::testing
