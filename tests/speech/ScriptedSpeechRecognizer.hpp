/*
 * Stands in for a speech recogniser in tests, with no audio processing of its own. Settings chosen
 * by the test decide how locale, asset and session requests are answered. A started session stores
 * the caller's event handler, counts the audio fed to it, and passes on whatever the test sends
 * until it is cancelled. Installations either finish at once or stay pending until the test
 * completes them.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SpeechRecognizer.hpp"

namespace velmora::testing {

// A recogniser whose locales, model and results the test decides: it records the audio it is fed
// and reports the events the test sends, on the calling thread, as a real recogniser's thread would.
class ScriptedSpeechRecognizer final : public SpeechRecognizer {
  public:
    // Keeps no state of its own: everything is recorded in the owner, which must therefore outlive
    // the session.
    class Session final : public SpeechRecognitionSession {
      public:
        explicit Session(ScriptedSpeechRecognizer& owner) : owner_(owner) {}
        void append(const PcmBuffer& buffer) override {
            std::lock_guard guard(owner_.mutex_);
            owner_.framesFed += buffer.frameCount();
            owner_.formatsFed.push_back(buffer.format);
        }
        void endAudio() override {
            std::lock_guard guard(owner_.mutex_);
            // The handler stays in place, so the test can still send a final transcript and the
            // finish after the audio ends.
            ++owner_.endAudioCalls;
        }
        void cancel() override {
            std::lock_guard guard(owner_.mutex_);
            ++owner_.cancelCalls;
            // From here on send returns false and a late event reaches nobody.
            owner_.handler_ = nullptr;
        }

      private:
        ScriptedSpeechRecognizer& owner_;
    };

    std::vector<std::string> supportedLocales = {"en_US"};
    SpeechAssetStatus modelStatus = SpeechAssetStatus::Installed;
    AudioFormat modelFormat{16000, 1};
    // When set, startSession fails with this error.
    std::optional<SpeechError> sessionError;

    // Back to a fresh recogniser (no session, the defaults above).
    void reset() {
        std::lock_guard guard(mutex_);
        supportedLocales = {"en_US"};
        modelStatus = SpeechAssetStatus::Installed;
        modelFormat = {16000, 1};
        sessionError.reset();
        sessions = 0;
        lastOptions = {};
        framesFed = 0;
        formatsFed.clear();
        endAudioCalls = 0;
        cancelCalls = 0;
        handler_ = nullptr;
        pendingInstall_ = nullptr;
    }

    // Sends an event as the recogniser would; false when no session listens.
    bool send(SpeechEvent event) {
        // The handler is copied under the lock and called after it is released. An event may lead
        // the receiver to call cancel or startSession, which take the same non-recursive mutex and
        // would otherwise deadlock.
        EventHandler handler;
        {
            std::lock_guard guard(mutex_);
            handler = handler_;
        }
        if (!handler) return false;
        handler(event);
        return true;
    }
    bool send(SpeechEvent::Kind kind, std::string text = {}) {
        return send(SpeechEvent{kind, std::move(text), {}});
    }
    bool fail(std::string domain, long code, std::string description) {
        return send(
            SpeechEvent{SpeechEvent::Kind::Failed, {}, {std::move(domain), code, std::move(description)}});
    }
    // Completes the pending model installation.
    void completeInstall(std::optional<SpeechError> error) {
        // The slot is emptied before the call, so a completion that asks for another installation
        // can store its own without losing it. With nothing pending the call does nothing.
        InstallCompletion done = std::move(pendingInstall_);
        pendingInstall_ = nullptr;
        if (done) done(std::move(error));
    }
    bool installPending() const { return static_cast<bool>(pendingInstall_); }

    std::optional<std::string> supportedLocale(const std::string& locale) override {
        // "en-US" and "en_US" name the same locale.
        std::string id = locale;
        // Only the separator is normalised: "en-US" becomes "en_US" and matches, while "en-us"
        // becomes "en_us" and does not.
        std::replace(id.begin(), id.end(), '-', '_');
        for (const auto& supported : supportedLocales)
            if (supported == id) return supported;
        return std::nullopt;
    }
    SpeechAssetStatus assetStatus(const std::string& locale) override {
        // The model's status counts only for a listed locale; any other is Unsupported whatever
        // modelStatus says.
        return supportedLocale(locale) ? modelStatus : SpeechAssetStatus::Unsupported;
    }
    void installAssets(const std::string&, InstallCompletion done) override {
        if (installAtOnce) {
            // The outer optional chooses between finishing now and waiting, the inner one between
            // an error and success. The completion runs before installAssets returns.
            done(*installAtOnce ? std::optional<SpeechError>(**installAtOnce) : std::nullopt);
            return;
        }
        pendingInstall_ = std::move(done);
    }
    // When set, an installation ends at once: with nothing (installed) or with this error.
    std::optional<std::optional<SpeechError>> installAtOnce;
    AudioFormat bestAudioFormat() override { return modelFormat; }
    std::unique_ptr<SpeechRecognitionSession> startSession(const SpeechSessionOptions& options,
                                                           EventHandler onEvent,
                                                           SpeechError& error) override {
        // A refused start leaves the session count, the last options and the handler as they were.
        if (sessionError) {
            error = *sessionError;
            return nullptr;
        }
        std::lock_guard guard(mutex_);
        ++sessions;
        lastOptions = options;
        // There is one handler slot, so a new session's handler replaces the one before it.
        handler_ = std::move(onEvent);
        return std::make_unique<Session>(*this);
    }

    // Guards the handler and the records of sessions and audio, since audio may be fed from a
    // thread other than the test's.
    std::mutex mutex_;
    int sessions = 0;
    SpeechSessionOptions lastOptions;
    // A sum over the buffers of all sessions since the last reset, in frames rather than samples.
    std::size_t framesFed = 0;
    std::vector<AudioFormat> formatsFed;
    int endAudioCalls = 0;
    int cancelCalls = 0;

  private:
    EventHandler handler_;
    InstallCompletion pendingInstall_;
};

}  // namespace velmora::testing
