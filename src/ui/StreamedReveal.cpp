/*
 * Plays a stored reply into a growing prefix, driven by a repeating task on the main executor.
 * Starting a reveal cuts the reply into grapheme ends and schedules the task; each tick moves the
 * shown length forward, appends the new bytes to both copies of the text and signals the change.
 * The tick that reaches the last character also clears the state and reports the end. A held full
 * reply is what marks a reveal as running, so every way of ending one resets it together with the
 * timer.
 */
#include "ui/StreamedReveal.hpp"

#include <algorithm>
#include <string_view>

#include "base/Text.hpp"

namespace velmora {

StreamedReveal::StreamedReveal(MainExecutor& main, QObject* parent)
    : QObject(parent), main_(main), self_(std::make_shared<StreamedReveal*>(this)) {}

// The shared cell is nulled before the timer is cancelled, so a tick callback that still holds the
// cell finds no object to call.
StreamedReveal::~StreamedReveal() {
    *self_ = nullptr;
    stopTimer();
}

// Short replies go at 10 characters a tick, middle ones at a twenty-fourth of their length, long
// ones at 36. The bounds join without a jump: 240 / 24 is 10 and 864 / 24 is 36. A reply of 500
// characters moves 20 a tick and takes 25 ticks. Capping by `remaining` keeps the last step from
// passing the end.
std::size_t StreamedReveal::stepFor(std::size_t count, std::size_t remaining) {
    if (count < 240) return std::min<std::size_t>(remaining, 10);
    if (count < 864) return std::min(count / 24, remaining);
    return std::min<std::size_t>(remaining, 36);
}

void StreamedReveal::begin(const std::string& reply) {
    if (reply.empty()) {
        if (onFinished) onFinished();
        return;
    }
    stopTimer();
    ends_.clear();
    std::size_t end = 0;
    // Offsets are running byte sums: clusters of 1, 2 and 1 bytes give ends 1, 3 and 4, so showing
    // two characters means the first 3 bytes.
    for (const auto& g : text::graphemes(reply)) {
        end += g.size();
        ends_.push_back(end);
    }
    pendingFullResponse_ = reply;
    streamedLength_ = 0;
    streamingText_ = std::string();
    view_.clear();
    // The callback holds the cell weakly, so a task outliving this object neither keeps the cell
    // alive nor reaches a destroyed reveal.
    std::weak_ptr<StreamedReveal*> weak = self_;
    streamTimer_ = main_.schedule(kTickInterval, true, [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->advance();
    });
    emit streamingTextChanged();
}

void StreamedReveal::advance() {
    if (!pendingFullResponse_) return;
    const std::size_t count = ends_.size();
    const std::size_t remaining = count - std::min(streamedLength_, count);
    streamedLength_ += stepFor(count, remaining);
    const std::size_t shown = std::min(streamedLength_, count);
    // The shown text only grows: the characters of this step are added to it, not the whole copied.
    const std::size_t before = streamingText_ ? streamingText_->size() : 0;
    // Taking the larger offset keeps the length subtraction below from wrapping under zero. Both
    // cuts lie on cluster ends, so each slice is whole UTF-8 and can be converted by itself.
    const std::size_t upTo = std::max(before, shown == 0 ? std::size_t{0} : ends_[shown - 1]);
    const std::string_view added = std::string_view(*pendingFullResponse_).substr(before, upTo - before);
    if (!streamingText_) streamingText_ = std::string();
    streamingText_->append(added);
    view_ += QString::fromUtf8(added.data(), static_cast<qsizetype>(added.size()));
    emit streamingTextChanged();
    if (streamedLength_ >= count) finish();
}

void StreamedReveal::finish() {
    stopTimer();
    streamingText_.reset();
    view_.clear();
    pendingFullResponse_.reset();
    streamedLength_ = 0;
    ends_.clear();
    emit streamingTextChanged();
    // The owner is told last, when the state is already cleared: its handler sees `revealing`
    // false and may start another reveal at once.
    if (onFinished) onFinished();
}

bool StreamedReveal::interrupt() {
    // Both flags must be read before the resets below, which erase what they test; an idle call
    // then emits nothing.
    const bool wasRunning = pendingFullResponse_.has_value();
    stopTimer();
    const bool hadText = streamingText_.has_value();
    streamingText_.reset();
    view_.clear();
    pendingFullResponse_.reset();
    ends_.clear();
    if (hadText || wasRunning) emit streamingTextChanged();
    return wasRunning;
}

QString StreamedReveal::streamingTextForView() const {
    return streamingText_ ? view_ : QString();
}

void StreamedReveal::stopTimer() {
    if (streamTimer_) streamTimer_->cancel();
    streamTimer_.reset();
}

}  // namespace velmora
