#include "ui/StreamedReveal.hpp"

#include <algorithm>

#include "base/Text.hpp"

namespace velmora {

StreamedReveal::StreamedReveal(MainExecutor& main, QObject* parent)
    : QObject(parent), main_(main), self_(std::make_shared<StreamedReveal*>(this)) {}

StreamedReveal::~StreamedReveal() {
    *self_ = nullptr;
    stopTimer();
}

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
    for (const auto& g : text::graphemes(reply)) {
        end += g.size();
        ends_.push_back(end);
    }
    pendingFullResponse_ = reply;
    streamedLength_ = 0;
    streamingText_ = std::string();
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
    streamingText_ = pendingFullResponse_->substr(0, shown == 0 ? 0 : ends_[shown - 1]);
    emit streamingTextChanged();
    if (streamedLength_ >= count) finish();
}

void StreamedReveal::finish() {
    stopTimer();
    streamingText_.reset();
    pendingFullResponse_.reset();
    streamedLength_ = 0;
    ends_.clear();
    emit streamingTextChanged();
    if (onFinished) onFinished();
}

bool StreamedReveal::interrupt() {
    const bool wasRunning = pendingFullResponse_.has_value();
    stopTimer();
    const bool hadText = streamingText_.has_value();
    streamingText_.reset();
    pendingFullResponse_.reset();
    ends_.clear();
    if (hadText || wasRunning) emit streamingTextChanged();
    return wasRunning;
}

QString StreamedReveal::streamingTextForView() const {
    return streamingText_ ? QString::fromStdString(*streamingText_) : QString();
}

void StreamedReveal::stopTimer() {
    if (streamTimer_) streamTimer_->cancel();
    streamTimer_.reset();
}

}  // namespace velmora
