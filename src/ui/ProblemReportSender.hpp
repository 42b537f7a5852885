#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversation/ConversationEntry.hpp"
#include "platform/MainExecutor.hpp"
#include "ui/ProblemReport.hpp"
#include "ui/ReportConfirmation.hpp"

namespace velmora {

// Sends the user's feedback and problem reports and tells the open sheet how its send went. A sheet
// stays open while its send is in flight and closes only once the backend accepted it; a refused or
// failed send leaves the sheet open with the failure shown and the text kept, so a report that did
// not arrive never looks sent. The short thank-you after an accepted send is `reportSentConfirmation`.
// The send blocks, so it runs off the GUI thread; everything else runs on the GUI thread.
class ProblemReportSender : public QObject {
    Q_OBJECT
    // "idle", "sending", "sent" or "failed": the state of the open sheet's send.
    Q_PROPERTY(QString sendState READ sendStateName NOTIFY sendStateChanged)
    Q_PROPERTY(bool reportSentConfirmation READ reportSentConfirmation NOTIFY reportSentConfirmationChanged)
    // Whether a reply is being reported (its report sheet is open) and that reply's text.
    Q_PROPERTY(bool isReporting READ isReporting NOTIFY reportingEntryChanged)
    Q_PROPERTY(QString reportingSnippet READ reportingSnippet NOTIFY reportingEntryChanged)

  public:
    enum class SendState { idle, sending, sent, failed };

    struct Services {
        MainExecutor& main;
        // Hands one report to the backend; blocks; true only when the backend accepted it.
        std::function<bool(const ProblemReport&)> deliver;
        // Runs a blocking job off the GUI thread; none: the job runs where it is started.
        std::function<void(std::function<void()>)> runInBackground{};
        // The open thread and its entries, read when the user presses Send.
        std::function<std::string()> currentThreadID;
        std::function<std::vector<ConversationEntry>()> entries;
    };

    explicit ProblemReportSender(Services services, QObject* parent = nullptr);
    ~ProblemReportSender() override;

    SendState sendState() const { return sendState_; }
    QString sendStateName() const;
    bool reportSentConfirmation() const { return confirmation_.shown(); }
    const std::optional<ConversationEntry>& reportingEntry() const { return reportingEntry_; }
    // A reply's report action: the report sheet opens for `entry`, with a fresh send state.
    void setReportingEntry(std::optional<ConversationEntry> entry);
    bool isReporting() const { return reportingEntry_.has_value(); }
    QString reportingSnippet() const;

    // Sends the reported reply with the description as typed (may be empty). Nothing happens without a
    // reported reply or while a send is in flight.
    Q_INVOKABLE void submitReport(const QString& userDescription, bool attachConversation);
    // Sends the trimmed text; a blank text, or a send already in flight, sends nothing.
    Q_INVOKABLE void submitFeedback(const QString& userDescription, bool attachConversation);
    // The sheet closed: the reported reply is let go and the next sheet starts idle. A send still in
    // flight ends unseen by any sheet, though an accepted one still shows the thank-you.
    Q_INVOKABLE void sheetClosed();

  signals:
    void sendStateChanged();
    void reportSentConfirmationChanged();
    void reportingEntryChanged();

  private:
    template <class MakeReport>
    void submit(MakeReport&& makeReport);
    void start(ProblemReport report);
    void finish(std::uint64_t generation, bool accepted);
    void setSendState(SendState state);

    Services s_;
    std::optional<ConversationEntry> reportingEntry_;
    SendState sendState_ = SendState::idle;
    // Counts the sheets: an outcome changes the state only of the sheet whose send it was.
    std::uint64_t generation_ = 0;
    ReportConfirmation confirmation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora
