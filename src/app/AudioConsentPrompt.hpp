#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/MainExecutor.hpp"

namespace velmora {

// Puts the audio-analysis consent question to the user for a tool that runs off the GUI thread:
// the window shows the question on the GUI thread while the asking thread waits for the answer.
// Closing the prompt (the window going away) answers every waiting and every later question "no",
// so no tool thread is left waiting for a window that no longer exists.
class AudioConsentPrompt {
  public:
    // Called once with the user's answer (true: "Allow"), on the GUI thread, at once or later.
    using Answer = std::function<void(bool allowed)>;
    // Shows the question on the GUI thread without blocking it and answers through the callback.
    using Presenter = std::function<void(Answer answer)>;

    static constexpr const char* kMessage = "Let Velmora hear your mix?";
    static constexpr const char* kInformative =
        "When you ask for a listen, Velmora sends short clips of your playback to an AI model so it can "
        "describe what it hears. Clips are used only to answer your request. You can change this any "
        "time under Settings, then Privacy, in Velmora.";
    static constexpr const char* kAllow = "Allow";
    static constexpr const char* kNotNow = "Not Now";

    AudioConsentPrompt(MainExecutor& main, Presenter present);
    // Closes the prompt.
    ~AudioConsentPrompt();
    AudioConsentPrompt(const AudioConsentPrompt&) = delete;
    AudioConsentPrompt& operator=(const AudioConsentPrompt&) = delete;

    // The question could not be put to the user (showing it failed, memory running out on the
    // window's thread say): nobody answered, neither yes nor no.
    struct Unasked : std::runtime_error {
        Unasked() : std::runtime_error("the consent question could not be shown") {}
    };

    // Asks and waits for the answer; true only for "Allow". Called on the GUI thread it cannot wait
    // for a dialog that thread has to show, so it answers "no" at once. Throws `Unasked` at once when
    // the question cannot be shown, and whatever posting it to the window throws.
    bool ask();
    // A function that asks through this prompt and stays safe to call after the prompt is gone
    // (it then answers "no" at once): the one the service graph's tools hold.
    std::function<bool()> asker() const;
    // Every waiting question is answered "no", and every later one at once; the presenter is dropped.
    void close();

    struct State;

  private:
    static bool ask(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace velmora
