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

// One question: its answer, set once.
struct Question {
    std::optional<bool> answer;
};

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
    state->main.post([weak, question] {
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
    });
    std::unique_lock lock(state->mutex);
    state->answered.wait(lock, [&] { return question->answer.has_value() || state->closed; });
    return question->answer.value_or(false);
}

}  // namespace velmora
