/*
 * Runs the sending of a report and exposes its state to the sheet. A submit method builds the
 * report on the caller's thread, start() hands delivery to the background runner, and the outcome
 * is posted through s_.main to finish(). The counter generation_ ties an outcome to the sheet that
 * asked for it: opening or closing a sheet raises it, so an older send can no longer change the
 * state shown.
 */
#include "ui/ProblemReportSender.hpp"

#include <utility>

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "ProblemReport";

}  // namespace

// The confirmation takes its main-thread service from s_, because the parameter has been moved
// from by then; s_ therefore has to be declared before confirmation_.
ProblemReportSender::ProblemReportSender(Services services, QObject* parent)
    : QObject(parent),
      s_(std::move(services)),
      confirmation_(s_.main, [this](bool) { emit reportSentConfirmationChanged(); }) {}

ProblemReportSender::~ProblemReportSender() = default;

QString ProblemReportSender::sendStateName() const {
    switch (sendState_) {
        case SendState::idle:
            return QStringLiteral("idle");
        case SendState::sending:
            return QStringLiteral("sending");
        case SendState::sent:
            return QStringLiteral("sent");
        case SendState::failed:
            return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

QString ProblemReportSender::reportingSnippet() const {
    return answerContained<QString>(kLogTag, "Showing the reported reply failed", QString(), [this] {
        return reportingEntry_ ? QString::fromStdString(reportingEntry_->content) : QString();
    });
}

void ProblemReportSender::setReportingEntry(std::optional<ConversationEntry> entry) {
    // Raised before the state is reset, so the outcome of a send still running for the previous
    // sheet is ignored. The reset to idle also allows a new send while that one is under way.
    ++generation_;
    reportingEntry_ = std::move(entry);
    setSendState(SendState::idle);
    emit reportingEntryChanged();
}

void ProblemReportSender::sheetClosed() {
    runContained(kLogTag, "closing the sheet failed", [this] {
        ++generation_;
        setSendState(SendState::idle);
        if (reportingEntry_) {
            reportingEntry_.reset();
            emit reportingEntryChanged();
        }
    });
}

void ProblemReportSender::submitReport(const QString& userDescription, bool attachConversation) {
    // A second press during a send is dropped, so one sheet does not send twice at once.
    if (!reportingEntry_ || sendState_ == SendState::sending) return;
    submit([&]() -> std::optional<ProblemReport> {
        return ProblemReport::aboutReply(*reportingEntry_, userDescription.toStdString(), attachConversation,
                                         s_.currentThreadID(), s_.entries());
    });
}

void ProblemReportSender::submitFeedback(const QString& userDescription, bool attachConversation) {
    if (sendState_ == SendState::sending) return;
    submit([&]() -> std::optional<ProblemReport> {
        return ProblemReport::feedback(userDescription.toStdString(), attachConversation,
                                       s_.currentThreadID(), s_.entries());
    });
}

// The callers' lambdas capture by reference, which holds because makeReport runs before submit()
// returns.
template <class MakeReport>
void ProblemReportSender::submit(MakeReport&& makeReport) {
    // A report that cannot be made or sent off is a send that failed.
    runOrFail(
        kLogTag, "making the report failed",
        [&] {
            // Blank feedback yields no report: nothing starts and the state stays as it was,
            // neither sending nor failed.
            if (auto report = makeReport()) start(std::move(*report));
        },
        [this](std::exception_ptr) { setSendState(SendState::failed); });
}

void ProblemReportSender::start(ProblemReport report) {
    setSendState(SendState::sending);
    const std::uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    // The job owns copies of the report and the deliver function, so delivery itself does not use
    // this object. The posted step does, and only if the alive token still locks. The main-thread
    // service is held by reference and has to outlive the job.
    auto job = [this, alive, generation, deliver = s_.deliver, &main = s_.main, report = std::move(report)] {
        // A send that throws ends like one the backend refused.
        bool accepted = false;
        // Without a deliver function the send counts as not accepted.
        runContained(kLogTag, "sending the report failed", [&] { accepted = deliver && deliver(report); });
        main.post([this, alive, generation, accepted] {
            if (alive.lock())
                runContained(kLogTag, "showing the report's outcome failed",
                             [&] { finish(generation, accepted); });
        });
    };
    // With no background runner the job runs right here and blocks the caller until delivery ends;
    // the outcome is still posted, not applied directly.
    if (s_.runInBackground) {
        s_.runInBackground(std::move(job));
    } else {
        job();
    }
}

// A send started at generation 4 whose sheet is closed meanwhile finds generation 5: if accepted,
// the thank-you is still confirmed, but the send state is left alone.
void ProblemReportSender::finish(std::uint64_t generation, bool accepted) {
    // The sheet learns its outcome even when the thank-you cannot be shown.
    if (accepted) runContained(kLogTag, "showing the thank-you failed", [this] { confirmation_.confirm(); });
    // An outcome reaches only the sheet whose send it was; the sheet closes on "sent", which lets
    // the reported reply go (sheetClosed).
    if (generation == generation_) setSendState(accepted ? SendState::sent : SendState::failed);
}

void ProblemReportSender::setSendState(SendState state) {
    // Setting the current state again emits nothing, so callers may reset to idle without checking
    // first.
    if (state == sendState_) return;
    sendState_ = state;
    emit sendStateChanged();
}

}  // namespace velmora
