#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainExecutor.hpp"

namespace velmora {

// Reveals a finished reply a few characters at a time on a 0.125 s tick of the main executor, so
// that it reads like a reply being written. Characters are grapheme clusters: a cut never splits
// an accented letter or an emoji sequence. The reply is already stored whole; only the view shows
// the growing prefix. Lives on the GUI thread.
class StreamedReveal : public QObject {
    Q_OBJECT
    // The part shown so far; empty (and `revealing` false) when no reveal runs.
    Q_PROPERTY(QString streamingText READ streamingTextForView NOTIFY streamingTextChanged)
    Q_PROPERTY(bool revealing READ revealing NOTIFY streamingTextChanged)

  public:
    static constexpr std::chrono::milliseconds kTickInterval{125};

    explicit StreamedReveal(MainExecutor& main, QObject* parent = nullptr);
    ~StreamedReveal() override;

    // Called when a reveal ends (and at once for an empty reply): the owner leaves its busy state.
    std::function<void()> onFinished;

    // Starts revealing `reply`. An empty reply (no characters at all) starts nothing and reports
    // the end at once; a reply of blanks is revealed like any other.
    void begin(const std::string& reply);
    // One tick: adds the step's characters and ends the reveal once all are shown.
    void advance();
    // Ends the reveal at once and reports the end.
    void finish();
    // Cuts a running reveal short without reporting the end (a new conversation state replaces
    // what it showed); the shown length is kept until the next reveal. True when one was running.
    bool interrupt();

    // Characters added by one tick for a reply of `count` characters with `remaining` not yet shown.
    static std::size_t stepFor(std::size_t count, std::size_t remaining);

    bool revealing() const { return pendingFullResponse_.has_value(); }
    const std::optional<std::string>& pendingFullResponse() const { return pendingFullResponse_; }
    const std::optional<std::string>& streamingText() const { return streamingText_; }
    std::size_t streamedLength() const { return streamedLength_; }
    QString streamingTextForView() const;

  signals:
    void streamingTextChanged();

  private:
    void stopTimer();

    MainExecutor& main_;
    std::optional<std::string> pendingFullResponse_;
    std::optional<std::string> streamingText_;
    QString view_;  // the same text for the views, kept as it grows
    std::size_t streamedLength_ = 0;
    // Byte offset in the reply after each character: ends_[n - 1] is where the first n end.
    std::vector<std::size_t> ends_;
    std::shared_ptr<ScheduledTask> streamTimer_;
    std::shared_ptr<StreamedReveal*> self_;  // the timer's weak handle on this object
};

}  // namespace velmora
