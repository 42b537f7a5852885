// Sending feedback and problem reports: the sheet's send states, a refused send that never looks
// sent, the thank-you after an accepted one, and the sheets over the window driven by the sender.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "ui/ProblemReportSender.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

ConversationEntry entry(std::string timestamp, ConversationRole role, std::string content) {
    ConversationEntry e;
    e.timestamp = std::move(timestamp);
    e.role = role;
    e.content = std::move(content);
    return e;
}

// A backend stand-in that takes or refuses each report, as told, and keeps what it was given.
struct SenderFixture : ::testing::Test {
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    std::vector<ProblemReport> delivered;
    bool accept = false;
    std::exception_ptr deliverError;                // thrown by the backend stand-in
    std::exception_ptr entriesError;                // thrown while the report is made
    std::vector<std::function<void()>> background;  // jobs run when the test says so
    std::vector<ConversationEntry> thread{
        entry("t1", ConversationRole::user, "Clean up the low end"),
        entry("t2", ConversationRole::assistant, "I cut 250 Hz on the bass.")};
    ProblemReportSender sender{{main,
                                [this](const ProblemReport& report) {
                                    delivered.push_back(report);
                                    if (deliverError) std::rethrow_exception(deliverError);
                                    return accept;
                                },
                                [this](std::function<void()> job) { background.push_back(std::move(job)); },
                                [] { return std::string("T1"); },
                                [this] {
                                    if (entriesError) std::rethrow_exception(entriesError);
                                    return thread;
                                }}};

    // The backend answers every send in flight, and the answers reach the GUI thread.
    void answer() {
        auto jobs = std::move(background);
        background.clear();
        for (auto& job : jobs) job();
        main.drain();
    }
};

TEST_F(SenderFixture, ARefusedFeedbackShowsTheFailureAndATriedAgainOneIsSentAndThanked) {
    sender.submitFeedback("  \n ", true);  // blank: nothing is sent
    EXPECT_EQ(sender.sendState(), ProblemReportSender::SendState::idle);
    EXPECT_TRUE(background.empty());

    sender.submitFeedback("  The meter is lovely \n", false);
    EXPECT_EQ(sender.sendStateName(), "sending");
    sender.submitFeedback("The meter is lovely", false);  // a second press while in flight
    answer();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].userDescription, "The meter is lovely");
    EXPECT_FALSE(delivered[0].conversationSnapshot.has_value());
    EXPECT_EQ(sender.sendStateName(), "failed");
    EXPECT_FALSE(sender.reportSentConfirmation());

    accept = true;
    sender.submitFeedback("The meter is lovely", true);
    answer();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(delivered[1].conversationSnapshot.has_value());
    EXPECT_EQ(sender.sendStateName(), "sent");
    EXPECT_TRUE(sender.reportSentConfirmation());
    clock.advance(3100ms);
    EXPECT_FALSE(sender.reportSentConfirmation());
}

TEST_F(SenderFixture, AReportKeepsItsReplyUntilItIsSentAndALateOutcomeSparesTheNextSheet) {
    sender.submitReport("ignored", true);  // no reply is being reported
    EXPECT_TRUE(background.empty());

    sender.setReportingEntry(thread[1]);
    EXPECT_EQ(sender.reportingSnippet(), "I cut 250 Hz on the bass.");
    sender.submitReport("", false);  // an empty description is sent as it is
    answer();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].assistantMessage, "I cut 250 Hz on the bass.");
    EXPECT_EQ(delivered[0].userMessage, "Clean up the low end");
    EXPECT_EQ(delivered[0].userDescription, "");
    // Refused: the reply stays reported, so the open sheet can try again.
    EXPECT_EQ(sender.sendStateName(), "failed");
    EXPECT_TRUE(sender.isReporting());

    // The sheet closes while a send is in flight; the next sheet starts idle and keeps its state.
    accept = true;
    sender.submitReport("too quiet", true);
    sender.sheetClosed();
    EXPECT_FALSE(sender.isReporting());
    EXPECT_EQ(sender.sendStateName(), "idle");
    answer();
    EXPECT_EQ(sender.sendStateName(), "idle");
    EXPECT_TRUE(sender.reportSentConfirmation());  // it did arrive
    sender.submitReport("no reply any more", false);
    EXPECT_TRUE(background.empty());
}

QQuickItem* find(QQuickItem* from, const QString& name) {
    if (!from || !from->isVisible()) return nullptr;
    if (from->objectName() == name) return from;
    for (auto* child : from->childItems())
        if (auto* hit = find(child, name)) return hit;
    return nullptr;
}

void click(QQuickItem* target) {
    testing::QuickRenderHarness::click(target);
}

struct SheetsOverWindow : SenderFixture {
    testing::QuickRenderHarness harness;
    QQuickItem* root() const { return qobject_cast<QQuickItem*>(harness.root()); }
    // Shown anywhere in the window, the sheets over it included.
    QQuickItem* visible(const QString& name) const { return find(root()->window()->contentItem(), name); }

    void load() {
        ASSERT_TRUE(harness.load("ProblemSheetsHost", {{"reports", QVariant::fromValue<QObject*>(&sender)}},
                                 640, 560))
            << harness.errors().toStdString();
        root()->window()->setColor(QColor(18, 18, 22));  // the window's background behind the sheets
    }
};

TEST_F(SheetsOverWindow, AReportTheBackendRefusedStaysOpenWithTheFailureAndClosesOnceSent) {
    load();
    EXPECT_EQ(visible("reportSheet"), nullptr);
    sender.setReportingEntry(thread[1]);
    QCoreApplication::processEvents();
    auto* sheet = visible("reportSheet");
    ASSERT_NE(sheet, nullptr);
    QQmlProperty::write(sheet, "description", "It cut the wrong track");
    click(visible("sendButton"));
    // In flight: the sheet waits, and neither button answers.
    EXPECT_EQ(QQmlProperty::read(visible("sendButton"), "text").toString(), "Sending\u2026");
    EXPECT_FALSE(visible("sendButton")->isEnabled());
    EXPECT_FALSE(visible("cancelButton")->isEnabled());
    answer();
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].userDescription, "It cut the wrong track");
    ASSERT_NE(visible("reportSheet"), nullptr);
    ASSERT_NE(visible("sendFailure"), nullptr);
    EXPECT_EQ(QQmlProperty::read(visible("sendFailure"), "text").toString(),
              "Couldn't send your report. Check your connection and try again.");
    EXPECT_EQ(QQmlProperty::read(visible("reportSheet"), "description").toString(), "It cut the wrong track");
    EXPECT_EQ(visible("reportSentConfirmation"), nullptr);
    harness.writeScreenshot("report-sheet-send-failed");

    accept = true;
    click(visible("sendButton"));
    answer();
    QCoreApplication::processEvents();
    EXPECT_EQ(visible("reportSheet"), nullptr);
    EXPECT_FALSE(sender.isReporting());
    EXPECT_NE(visible("reportSentConfirmation"), nullptr);
    harness.writeScreenshot("report-sent-confirmation");
}

// A send that throws, in the backend or while the report is made, ends as a failed one: the sheet
// shows the failure and its buttons answer again.
TEST_F(SheetsOverWindow, ASendThatThrowsShowsTheFailureAndLeavesTheSheetUsable) {
    load();
    sender.setReportingEntry(thread[1]);
    QCoreApplication::processEvents();
    ASSERT_NE(visible("reportSheet"), nullptr);
    struct Case {
        const char* what;
        std::exception_ptr* slot;
        std::exception_ptr error;
        std::size_t delivered;
    };
    const Case cases[] = {
        {"backend out of memory", &deliverError, std::make_exception_ptr(std::bad_alloc()), 1},
        {"backend error", &deliverError, std::make_exception_ptr(std::runtime_error("bad body")), 2},
        {"making the report", &entriesError, std::make_exception_ptr(std::bad_alloc()), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *c.slot = c.error;
        click(visible("sendButton"));
        answer();
        QCoreApplication::processEvents();
        *c.slot = nullptr;
        EXPECT_EQ(delivered.size(), c.delivered);
        EXPECT_EQ(sender.sendStateName(), "failed");
        ASSERT_NE(visible("sendFailure"), nullptr);
        EXPECT_EQ(QQmlProperty::read(visible("sendFailure"), "text").toString(),
                  "Couldn't send your report. Check your connection and try again.");
        EXPECT_TRUE(visible("sendButton")->isEnabled());
        EXPECT_TRUE(visible("cancelButton")->isEnabled());
        EXPECT_EQ(visible("reportSentConfirmation"), nullptr);
    }
    click(visible("cancelButton"));
    QCoreApplication::processEvents();
    EXPECT_EQ(visible("reportSheet"), nullptr);
    EXPECT_FALSE(sender.isReporting());
    EXPECT_EQ(sender.sendStateName(), "idle");
}

TEST_F(SheetsOverWindow, FeedbackThatFailedStaysOpenAndReopensFresh) {
    load();
    QSignalSpy closed(harness.root(), SIGNAL(feedbackClosed()));
    QQmlProperty::write(harness.root(), "feedbackShown", true);
    QCoreApplication::processEvents();
    QQmlProperty::write(visible("feedbackSheet"), "description", "The meter froze");
    click(visible("sendButton"));
    answer();
    QCoreApplication::processEvents();
    ASSERT_NE(visible("sendFailure"), nullptr);
    EXPECT_EQ(QQmlProperty::read(visible("sendFailure"), "text").toString(),
              "Couldn't send your feedback. Check your connection and try again.");
    EXPECT_EQ(closed.count(), 0);
    harness.writeScreenshot("feedback-sheet-send-failed");

    click(visible("cancelButton"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(sender.sendStateName(), "idle");
    // The window clears its flag on `feedbackClosed`; the next opening builds a fresh sheet.
    QQmlProperty::write(harness.root(), "feedbackShown", false);
    QQmlProperty::write(harness.root(), "feedbackShown", true);
    QCoreApplication::processEvents();
    ASSERT_NE(visible("feedbackSheet"), nullptr);
    EXPECT_EQ(QQmlProperty::read(visible("feedbackSheet"), "description").toString(), "");
    EXPECT_EQ(visible("sendFailure"), nullptr);
    EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
}  // namespace velmora
