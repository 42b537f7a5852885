/*
 * Checks which rows a transcript model builds from stored entries, live tool calls and thinking
 * markers, and which signals it sends when they change. Small builders make the input, a
 * flattening helper turns the items into strings that one expectation can compare, and a spy logs
 * the model's signals. Where a test is about a single change, the spy is attached after the setup,
 * so its lists hold that change alone. The last test puts the model behind a real QML list and
 * counts the delegates it creates.
 */
#include "ui/TranscriptModel.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "ui/QuickRenderHarness.hpp"

namespace velmora {
namespace {

ConversationEntry message(ConversationRole role, std::string content, std::string stamp) {
    ConversationEntry e;
    e.role = role;
    e.content = std::move(content);
    e.timestamp = std::move(stamp);
    return e;
}

// The defaults describe a successful call in the turn of user entry 0. Passing std::nullopt leaves
// that field unset, which is a different case from omitting the argument.
ConversationEntry call(std::string id, std::optional<std::int64_t> round, std::optional<bool> ok = true,
                       std::optional<std::int64_t> userIndex = 0,
                       std::optional<std::string> name = "list_tracks") {
    ConversationEntry e;
    e.role = ConversationRole::toolCall;
    e.toolCallID = std::move(id);
    e.toolName = std::move(name);
    e.roundIndex = round;
    e.succeeded = ok;
    e.userEntryIndex = userIndex;
    return e;
}

// The status stays at the type's default, so a test that needs a finished call sets it on the
// returned value.
ToolCallInfo live(std::string id, std::int64_t round) {
    ToolCallInfo c;
    c.id = std::move(id);
    c.toolName = "list_tracks";
    c.displayName = ToolCallInfo::displayNameFor(c.toolName);
    c.roundIndex = round;
    return c;
}

// "user", "assistant", "thinking", or a group as "<id>:<call ids>".
std::vector<std::string> shape(const std::vector<TranscriptItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (const auto* e = std::get_if<ConversationEntry>(&item.value)) {
            out.push_back(rawValue(e->role));
        } else if (const auto* g = std::get_if<ToolCallGroup>(&item.value)) {
            std::string s = g->id + ":";
            // Ids are joined without a separator, so "ac" means calls a and c; keep test ids to
            // one character. Only a failed call is marked, so any other status needs its own
            // check.
            for (const auto& c : g->toolCalls) s += c.id + (c.status == ToolCallStatus::failed ? "!" : "");
            out.push_back(s);
        } else {
            // Reached by whatever is neither an entry nor a group, so a further kind of item would
            // also read as "thinking".
            out.push_back("thinking");
        }
    }
    return out;
}

using Shape = std::vector<std::string>;

// What the model told its views: each insertion and removal as its first and last row, and each
// changed row.
struct ModelSpy {
    // The lambdas hold this spy's address and the connections have no context object to end them.
    // The spy must therefore stay where it was built, and the model must not signal once it is
    // gone.
    explicit ModelSpy(TranscriptModel& model) {
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
        // Only the first row of the range is kept, so one signal that spans several rows counts as
        // one change.
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex& from, const QModelIndex&) { changed.push_back(from.row()); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &TranscriptModel::expansionChanged, [this] { ++expansions; });
    }
    std::vector<std::pair<int, int>> inserted, removed;
    std::vector<int> changed;
    int resets = 0;
    int expansions = 0;
};

TEST(TranscriptModel, StoredCallsGroupByRoundBetweenMessages) {
    // Neither this entry, with its tool role, nor the call without a name below may show up in the
    // expected rows.
    ConversationEntry hidden = message(ConversationRole::tool, "raw", "t");
    ConversationEntry nameless = call("x", 0, true, 0, std::nullopt);
    std::vector<ConversationEntry> entries = {
        message(ConversationRole::user, "hi", "t1"),
        call("a", 0),
        call("b", 1, false),
        hidden,
        call("c", 0, std::nullopt, 5),  // joins round 0 whatever its own user index
        nameless,
        message(ConversationRole::system, "sys", "t2"),
        message(ConversationRole::assistant, "done", "t3"),
        call("d", std::nullopt, true, std::nullopt),
    };
    // Group ids are built from the user index and the round. Call c joins a's group although b
    // came between them, and the group keeps a's index 0 rather than c's 5. Call d follows the
    // messages, so it starts a new group; its missing user index becomes -1 and its missing round
    // 0.
    const auto items = TranscriptModel::buildItems(entries, {});
    EXPECT_EQ(shape(items),
              (Shape{"user", "user-0-round-0:ac", "user-0-round-1:b!", "assistant", "user--1-round-0:d"}));
    const auto& group = std::get<ToolCallGroup>(items[1].value);
    EXPECT_EQ(group.toolCalls[1].status, ToolCallStatus::completed);  // no success flag shows as completed
    EXPECT_EQ(group.toolCalls[0].displayName, ToolCallInfo::displayNameFor("list_tracks"));
}

TEST(TranscriptModel, LiveCallsGroupOnlyWithTheLastGroupAndCompleteInPlace) {
    TranscriptModel model;
    model.applyEntries({message(ConversationRole::user, "go", "t1")});
    const Clock::TimePoint start{};
    model.appendToolCall(live("1", 1), start);
    model.appendToolCall(live("2", 1), start);
    model.appendToolCall(live("3", 2), start);
    model.appendToolCall(live("4", 1), start);
    // Call 4 is of round 1 again, but the last group by then is round 2, so the groups are {1, 2},
    // {3} and {4}. With the user message that makes four rows.
    ASSERT_EQ(model.currentTurnToolGroups().size(), 3u);
    EXPECT_EQ(model.currentTurnToolGroups()[0].toolCalls.size(), 2u);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.toolCallStartTimes().size(), 4u);

    ModelSpy spy(model);
    // A separate object with the same id stands for the finished call; the model has to find the
    // stored one to update.
    auto done = live("3", 2);
    done.status = ToolCallStatus::completed;
    done.summary = "Listed 4 tracks";
    model.updateToolCall(done);
    // One row told of its new content; no row was dropped or made anew.
    EXPECT_TRUE(spy.removed.empty());
    EXPECT_TRUE(spy.inserted.empty());
    // Row 0 is the message and row 1 the group of calls 1 and 2, so call 3 sits in row 2.
    EXPECT_EQ(spy.changed, std::vector<int>{2});
    const auto calls = model.data(model.index(2), TranscriptModel::ToolCallsRole).toList();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].toMap()["status"].toString(), "completed");
    EXPECT_EQ(calls[0].toMap()["summary"].toString(), "Listed 4 tracks");

    // Round 2 has a group, but no call in it has this id, so nothing is added or signalled and the
    // count stays at the earlier change.
    model.updateToolCall(live("unknown", 2));
    EXPECT_EQ(spy.changed.size(), 1u);

    model.appendThinking("think-1");
    model.appendThinking("think-2");
    EXPECT_EQ(model.rowCount(), 6);
    // One call takes out both thinking rows, from six rows back to four.
    model.removeThinkingIndicator();
    EXPECT_EQ(shape(model.transcriptItems()).size(), 4u);
    EXPECT_EQ(shape(model.transcriptItems())[0], "user");
}

TEST(TranscriptModel, ReloadedConversationKeepsTheRowsItShares) {
    TranscriptModel model;
    std::vector<ConversationEntry> entries;
    // Each message gets its own content and timestamp, so no two rows look alike when the list is
    // applied again.
    for (int i = 0; i < 20; ++i)
        entries.push_back(message(i % 2 ? ConversationRole::assistant : ConversationRole::user,
                                  "m" + std::to_string(i), "t" + std::to_string(100 + i)));
    model.applyEntries(entries);
    model.appendThinking("think");
    ModelSpy spy(model);
    entries.push_back(call("c", 0, true, 20));
    entries.push_back(message(ConversationRole::assistant, "reply", "t200"));
    // The whole list is passed again, not just the two new entries. The first 20 rows must survive
    // untouched, while the thinking row, which no entry backs, goes away.
    model.applyEntries(entries);
    EXPECT_EQ(spy.resets, 0);
    // Row numbers are those at the time of each signal: removing row 20 leaves rows 0 to 19, and
    // the two new rows then start at 20.
    EXPECT_EQ(spy.removed, (std::vector<std::pair<int, int>>{{20, 20}}));   // the thinking row
    EXPECT_EQ(spy.inserted, (std::vector<std::pair<int, int>>{{20, 21}}));  // the call group and the reply
    EXPECT_TRUE(spy.changed.empty());
    EXPECT_EQ(model.data(model.index(21), TranscriptModel::ContentRole).toString(), "reply");
    EXPECT_EQ(model.data(model.index(20), TranscriptModel::KindRole).toString(), "toolCallGroup");
    EXPECT_EQ(model.data(model.index(0), TranscriptModel::MessageRoleRole).toString(), "user");
}

TEST(TranscriptModel, OnlyTheActiveCardIsExpandedUntilTheUserChooses) {
    TranscriptModel model;
    ModelSpy spy(model);
    model.setActiveCallID("a");
    EXPECT_TRUE(model.isToolCallExpanded(std::string("a")));
    EXPECT_FALSE(model.isToolCallExpanded(std::string("b")));
    // The flag is the state the card is shown in now, and the opposite is stored as the user's
    // choice: true collapses a here, false expands b below.
    model.toggleToolCallExpanded("a", true);
    EXPECT_FALSE(model.isToolCallExpanded(QString("a")));  // stays collapsed while active
    model.toggleToolCallExpanded("b", false);
    EXPECT_TRUE(model.isToolCallExpanded(std::string("b")));
    // One signal for setting the active call and one for each of the two toggles.
    EXPECT_EQ(spy.expansions, 3);
    // Forgets the active call as well as both choices, so b falls back to collapsed and a has
    // nothing left to expand it.
    model.resetExpansion();
    EXPECT_FALSE(model.isToolCallExpanded(std::string("a")));
    EXPECT_FALSE(model.isToolCallExpanded(std::string("b")));
    EXPECT_FALSE(model.activeCallID());
}

TEST(TranscriptModel, LongTranscriptCreatesDelegatesOnlyForVisibleRows) {
    // Must come first: the QML engine and window below need a running application object.
    testing::QuickRenderHarness::ensureApplication();
    TranscriptModel model;
    std::vector<ConversationEntry> entries;
    for (int i = 0; i < 10000; ++i)
        entries.push_back(message(i % 2 ? ConversationRole::assistant : ConversationRole::user,
                                  "Line " + std::to_string(i), std::to_string(1000000 + i)));
    model.applyEntries(entries);
    ASSERT_EQ(model.rowCount(), 10000);

    // Declared after the model and before the window, so on leaving the test the window goes
    // first, then the engine, and the model outlives both.
    QQmlEngine engine;
    // Has to be set before the component is created, because the list looks up "transcript" while
    // it is being built.
    engine.rootContext()->setContextProperty("transcript", &model);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Window {
            width: 400; height: 600; visible: true
            property int made: 0
            ListView {
                objectName: "list"; anchors.fill: parent; model: transcript
                delegate: Text { width: ListView.view.width; height: 40; text: model.content
                                 textFormat: Text.PlainText; Component.onCompleted: made++ }
            }
        })",
                      QUrl());
    // create() hands ownership to the caller and returns null when the QML fails to load, hence
    // the error text in the next check.
    std::unique_ptr<QObject> window(component.create());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // Gives the window and list a chance to lay out, so that the delegates exist before they are
    // counted.
    QCoreApplication::processEvents();
    auto* list = window->findChild<QQuickItem*>("list");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 10000);
    const int made = window->property("made").toInt();
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 60);  // 600 px of 40 px rows, plus the list's cache
    // At 40 px a row this jumps to about row 5000. Building the rows passed on the way would add
    // thousands of delegates, so the difference checked below shows they are skipped.
    list->setProperty("contentY", 200000);
    QCoreApplication::processEvents();
    EXPECT_LT(window->property("made").toInt() - made, 60);
}

}  // namespace
}  // namespace velmora
