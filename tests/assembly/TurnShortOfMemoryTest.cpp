// A chat turn of the assembled application whose thread runs short of memory (no 16 KiB to be had at
// once) never ends the application: the turn ends through its failure exit, the window shows the
// fallback reply and the error, the chat keeps what was stored with the reply added, no Mixer session
// is left open, and once memory is back the next request typed into the window lands on the simulated
// Logic.
#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "base/Time.hpp"
#include "conversation/ConversationStore.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/AllocationFailure.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {
namespace {

using sim::StandInBackend;

// The user defaults, which make a worker thread's large allocations fail from the moment it reads
// `key` while armed: the turn's thread reads the demo switch as it starts and the sharing setting as
// it begins a failed call's report.
struct DefaultsThatStarveTheReader : MemoryDefaults {
    std::optional<nlohmann::json> object(const std::string& key) const override {
        if (armed.load() && key == starveReaderOf && QThread::currentThread() != qApp->thread())
            testing::failAllocationsOnThisThread();
        return MemoryDefaults::object(key);
    }
    std::atomic<bool> armed{false};
    std::string starveReaderOf;
};

TEST(TurnShortOfMemory, EndsThroughTheFailureExitAndTheNextRequestLands) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    struct Case {
        const char* name;
        std::string key;
        // The agent's first answer; none: the demo agent's, when the first request gets that far (the
        // live analysis the window adds to the message makes building it need more memory).
        std::vector<StandInBackend::FunctionCall> calls;
    };
    const std::vector<Case> cases{
        {"from the turn's start", "Velmora.demoMode", {}},
        // The call fails, and its report's state dump is where memory runs out first.
        {"from a failed call's report",
         "Velmora.privacy.shareConversations",
         {{"call-tuba",
           "set_track_volume",
           {{"tracks", nlohmann::json::array({{{"track_name", "Tuba"}, {"value", "-6.5 dB"}}})}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultsThatStarveTheReader defaults;
        defaults.starveReaderOf = c.key;
        testing::AssembledApplication a([&](Application::Options& o) {
            o.defaults = &defaults;
            o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                            Timestamp::format(std::chrono::system_clock::now()));
            o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
        });
        a.launch();
        ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->signedIn(); }));
        ChatViewModel* chat = a.graph().chatViewModel();
        ASSERT_NE(chat, nullptr);

        std::vector<std::string> statuses;
        QObject::connect(chat, &ChatViewModel::statusMessageChanged,
                         [&] { statuses.push_back(chat->statusMessage()); });
        if (!c.calls.empty())
            a.demo().backend.enqueueChatKind("agent", StandInBackend::functionCalls("resp-short", c.calls));
        {
            testing::FailLargeAllocations shortage(16384,
                                                   testing::FailLargeAllocations::Threads::thoseThatAsk);
            defaults.armed = true;
            chat->sendMessage(QStringLiteral("set the bass to -6.5 dB"));
            ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() == 1 && !chat->isBusy(); }, 120000));
            defaults.armed = false;
        }

        const std::string fallback = "Something went wrong on my side. Send that again.";
        ASSERT_FALSE(chat->entries().empty());
        EXPECT_EQ(chat->entries().back().content, fallback);
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Error: Velmora ran out of memory."),
                  statuses.end());
        // The user's message, the cards of the calls that ran, the fallback reply.
        const auto stored = a.graph().conversationStore().conversationState(chat->currentThreadID()).entries;
        ASSERT_GE(stored.size(), 2u);
        EXPECT_EQ(stored.front().role, ConversationRole::user);
        EXPECT_EQ(stored.front().content, "set the bass to -6.5 dB");
        for (std::size_t i = 1; i + 1 < stored.size(); ++i)
            EXPECT_EQ(stored[i].role, ConversationRole::toolCall) << stored[i].content;
        EXPECT_EQ(stored.back().role, ConversationRole::assistant);
        EXPECT_EQ(stored.back().content, fallback);
        for (const auto& call : c.calls) {
            const auto card = std::find_if(stored.begin(), stored.end(), [&](const ConversationEntry& e) {
                return e.toolCallID == call.callId;
            });
            ASSERT_NE(card, stored.end()) << call.callId;
            EXPECT_EQ(card->succeeded, std::optional<bool>(false));
        }
        EXPECT_EQ(a.graph().logicInspector().mixerSessionDepth, 0);

        // Memory is back: the next request, typed into the window's composer, lands.
        auto* view = a.delegate().mainWindow()->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        auto* field = qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), "messageField"));
        ASSERT_NE(field, nullptr);
        view->activateWindow();
        view->setFocus();
        field->forceActiveFocus();
        QTest::keyClicks(view, QStringLiteral("set the bass to -6 dB"));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() == 2 && !chat->isBusy(); }, 120000));
        double bass = 0;
        for (const auto& track : a.demo().world.logic.project().tracks)
            if (track.name == "Bass") bass = track.volumeDb;
        EXPECT_NEAR(bass, -6, 0.3);
        const auto after = a.graph().conversationStore().conversationState(chat->currentThreadID()).entries;
        ASSERT_GT(after.size(), stored.size() + 1);
        for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(after[i].content, stored[i].content) << i;
        EXPECT_EQ(after[stored.size()].content, "set the bass to -6 dB");
        EXPECT_EQ(after.back().role, ConversationRole::assistant);
        EXPECT_NE(after.back().content, fallback);
    }
}

}  // namespace
}  // namespace velmora
