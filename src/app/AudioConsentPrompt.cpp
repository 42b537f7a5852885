#include "app/AudioConsentPrompt.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/Log.hpp"

namespace velmora {

struct AudioConsentPrompt::State {
    State(MainExecutor& executor, Presenter presenter) : main(executor), present(std::move(presenter)) {}
    MainExecutor& main;
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
    Presenter present;
};

namespace {

// One question: its answer, set once, or that it could not be put to the user.
struct Question {
    std::optional<bool> answer;
    bool unasked = false;
};

// Rides with the job that shows the question: when the job ends without having shown it (it threw,
// or it was dropped unrun), the question is marked unasked and the asking thread goes on at once.
struct ShowingGuard {
    std::weak_ptr<AudioConsentPrompt::State> state;
    std::shared_ptr<Question> question;  // none once the question is shown

    ShowingGuard(std::weak_ptr<AudioConsentPrompt::State> s, std::shared_ptr<Question> q)
        : state(std::move(s)), question(std::move(q)) {}
    ShowingGuard(const ShowingGuard&) = delete;
    ShowingGuard& operator=(const ShowingGuard&) = delete;
    ~ShowingGuard();
};

}  // namespace

namespace {

ShowingGuard::~ShowingGuard() {
    if (!question) return;
    auto s = state.lock();
    if (!s) return;
    try {
        {
            std::lock_guard lock(s->mutex);
            if (!question->answer) question->unasked = true;
        }
        s->answered.notify_all();
    } catch (...) {
        // A lock that cannot be taken leaves the question to the prompt's close.
    }
}

}  // namespace

AudioConsentPrompt::AudioConsentPrompt(MainExecutor& main, Presenter present)
    : state_(std::make_shared<State>(main, std::move(present))) {}

AudioConsentPrompt::~AudioConsentPrompt() {
    close();
}

void AudioConsentPrompt::close() {
    Presenter dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped = std::move(state_->present);
        state_->present = nullptr;
    }
    state_->answered.notify_all();
}

bool AudioConsentPrompt::ask() {
    return ask(state_);
}

std::function<bool()> AudioConsentPrompt::asker() const {
    return [state = state_] { return ask(state); };
}

bool AudioConsentPrompt::ask(const std::shared_ptr<State>& state) {
    if (state->main.isMainThread()) {
        logTagged("AudioConsentPrompt", "asked on the GUI thread, which shows the question: answered no");
        return false;
    }
    auto question = std::make_shared<Question>();
    {
        std::lock_guard lock(state->mutex);
        if (state->closed || !state->present) return false;
    }
    std::weak_ptr<State> weak = state;
    // A job that cannot be posted throws here; one that throws or is dropped before the question is
    // shown ends the wait as unasked (memory ran out on the window's thread, say).
    auto guard = std::make_shared<ShowingGuard>(weak, question);
    state->main.post([weak, question, guard] {
        auto s = weak.lock();
        if (!s) return;
        Presenter present;
        {
            std::lock_guard lock(s->mutex);
            if (s->closed) return;
            present = s->present;
        }
        if (!present) return;
        present([weak, question](bool allowed) {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->mutex);
                if (question->answer) return;  // the first answer holds
                question->answer = allowed;
            }
            s->answered.notify_all();
        });
        guard->question.reset();  // shown: only the user's answer (or the close) ends the wait now
    });
    guard.reset();
    std::unique_lock lock(state->mutex);
    state->answered.wait(lock,
                         [&] { return question->answer.has_value() || question->unasked || state->closed; });
    if (!question->answer && question->unasked && !state->closed) throw Unasked();
    return question->answer.value_or(false);
}

}  // namespace velmora
