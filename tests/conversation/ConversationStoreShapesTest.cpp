// Shapes of the chat file that another program, an older or newer version, or a hand edit may leave:
// none of them costs the user a chat, and none stops a later save.
#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/StoreTesting.hpp"

namespace velmora {
namespace {

using testing::StoreFixture;
constexpr const char* kFile = "conversation.json";

// A thread whose entries are user messages with the given contents.
StoredConversationThread threadOf(const std::string& id, const std::vector<std::string>& contents,
                                  std::optional<std::string> project = std::nullopt) {
    StoredConversationThread t;
    t.threadID = id;
    t.title = "Chat " + id;
    t.createdAt = t.updatedAt = "2025-01-01T00:00:00.000Z";
    t.projectName = std::move(project);
    for (const auto& content : contents) {
        ConversationEntry entry;
        entry.timestamp = t.updatedAt;
        entry.content = content;
        t.entries.push_back(std::move(entry));
    }
    return t;
}

std::string compact(const StoredConversationThread& t) {
    return json::dumpCompact(t.encode());
}

// `text` with its first `from` made `to` (a failure of the test when it holds none).
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << from << " in " << text;
        return text;
    }
    return text.replace(at, from.size(), to);
}

std::vector<std::string> contentsOf(const std::vector<ConversationEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.content);
    return out;
}

// A list of entries with a separator missing: the entries before the break show, the rest stays in
// the file as it was, the user is told, and every save goes on (new entries of that thread read back
// after those before the break).
TEST(ConversationStoreShapes, ABrokenListOfEntriesShowsWhatReadsAndNeverStopsASave) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;  // in turn, the first `from` becomes `to`
        std::vector<std::string> shown;
    };
    const std::string between = "},\n        {";
    const std::vector<Case> cases = {
        {"a comma missing between two entries", {{between, "}\n        {"}}, {"one"}},
        {"a doubled comma, then a comma missing",
         {{between, "},,\n        {"}, {between, "}\n        {"}},
         {"one", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fx;
        StoredConversationState seeded;
        seeded.threads = {threadOf("A", {"one", "two", "three"}), threadOf("B", {"b1"})};
        auto file = json::dumpPretty(seeded.encode());
        for (const auto& [from, to] : c.edits) file = edited(file, from, to);
        fx.put(kFile, file);

        ConversationStore store(fx.clock);
        EXPECT_EQ(contentsOf(store.conversationState(std::string("A")).entries), c.shown);
        EXPECT_TRUE(store.takeUnreadableNotice());
        EXPECT_TRUE(fx.archives(kFile).empty());
        store.append(ConversationRole::user, "a-new", std::string("A"));
        store.append(ConversationRole::user, "b-new", std::string("B"));
        EXPECT_FALSE(store.saveFailure());

        const auto saved = fx.contents(kFile);
        for (const auto* content : {"\"two\"", "\"three\""})
            EXPECT_NE(saved.find(content), std::string::npos);
        ConversationStore next(fx.clock);
        auto shown = c.shown;
        shown.push_back("a-new");
        EXPECT_EQ(contentsOf(next.recentEntries(std::string("A"), 40)), shown);
        EXPECT_EQ(contentsOf(next.recentEntries(std::string("B"), 40)),
                  (std::vector<std::string>{"b1", "b-new"}));
    }
}

// A separator before the first entry is the list's only fault: it is dropped, so the entries read
// keep their place and every entry added goes after them.
TEST(ConversationStoreShapes, ASeparatorBeforeTheFirstEntryIsDroppedAndNewEntriesGoLast) {
    StoredConversationState seeded;
    seeded.threads = {threadOf("A", {"one", "two", "three"})};
    const auto pretty = json::dumpPretty(seeded.encode());
    const auto compactText = json::dumpCompact(seeded.encode());
    const std::vector<std::pair<std::string, std::string>> files = {{pretty, "\"entries\": [\n"},
                                                                    {compactText, "\"entries\":["}};
    for (const auto& [text, opening] : files) {
        SCOPED_TRACE(opening);
        StoreFixture fx;
        fx.put(kFile, edited(text, opening, opening + ","));

        ConversationStore store(fx.clock);
        EXPECT_EQ(contentsOf(store.recentEntries(std::string("A"), 40)),
                  (std::vector<std::string>{"one", "two", "three"}));
        store.append(ConversationRole::user, "four", std::string("A"));
        store.append(ConversationRole::assistant, "five", std::string("A"));
        EXPECT_FALSE(store.takeUnreadableNotice()) << "nothing was left unread";

        ConversationStore next(fx.clock);
        const auto state = next.conversationState(std::string("A"));
        EXPECT_EQ(contentsOf(state.entries),
                  (std::vector<std::string>{"one", "two", "three", "four", "five"}));
        ASSERT_EQ(state.threads.size(), 1u);
        EXPECT_EQ(state.threads[0].lastMessagePreview, "five");
        EXPECT_TRUE(json::parse(fx.contents(kFile))) << "saved without the stray separator";
        EXPECT_TRUE(fx.archives(kFile).empty());
    }
}

// Empty places in a list of entries (a separator doubled, or one after the last entry) hold nothing:
// they are passed over, so every entry reads in its place and the entries added go after them all.
TEST(ConversationStoreShapes, EmptyPlacesInAListOfEntriesHideNoEntryAndNewEntriesGoLast) {
    StoredConversationState seeded;
    seeded.threads = {threadOf("A", {"one", "two", "three"}), threadOf("B", {"b1"})};
    const auto pretty = json::dumpPretty(seeded.encode());
    const auto compactText = json::dumpCompact(seeded.encode());
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a doubled comma after the first entry and one after the last",
         edited(edited(pretty, "},\n        {", "},,\n        {"), "}\n      ]", "},\n      ]")},
        {"commas in a row, spaced, and a comma after the last entry, compact",
         edited(edited(compactText, "},{", "}, ,\n,{"), "}]", "},]")},
        {"only a comma after the last entry", edited(pretty, "}\n      ]", "},\n      ]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fx;
        fx.put(kFile, c.file);

        ConversationStore store(fx.clock);
        EXPECT_EQ(contentsOf(store.conversationState(std::string("A")).entries),
                  (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_FALSE(store.takeUnreadableNotice()) << "nothing was left unread";
        store.append(ConversationRole::user, "four", std::string("A"));
        EXPECT_FALSE(store.saveFailure());

        ConversationStore next(fx.clock);
        const auto state = next.conversationState(std::string("A"));
        EXPECT_EQ(contentsOf(state.entries), (std::vector<std::string>{"one", "two", "three", "four"}));
        EXPECT_EQ(contentsOf(next.recentEntries(std::string("B"), 40)), (std::vector<std::string>{"b1"}));
        EXPECT_FALSE(next.takeUnreadableNotice());
        EXPECT_TRUE(json::parse(fx.contents(kFile))) << "saved without the empty places";
        EXPECT_TRUE(fx.archives(kFile).empty());
    }
}

// A list of threads or a top-level object that a separator breaks cannot be taken apart: the file is
// kept aside whole in one copy and replaced by an empty thread list, and the user is told once where
// that copy, which holds their chats, is.
TEST(ConversationStoreShapes, AFileSetAsideWholeIsToldOnceNamingTheCopyThatHoldsTheChats) {
    struct Case {
        const char* name;
        std::string from, to;  // the first `from` of the file becomes `to`
    };
    const std::vector<Case> cases = {
        {"a comma after the last thread", "\n    }\n  ]", "\n    },\n  ]"},
        {"a comma missing between two threads", "\n    },\n    {", "\n    }\n    {"},
        {"a comma after the last top-level member", "\n  ]\n}", "\n  ],\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fx;
        StoredConversationState seeded;
        seeded.threads = {threadOf("A", {"one"}), threadOf("B", {"two"})};
        seeded.briefsByProject = std::map<std::string, std::string>{{"Song", "Warm"}};
        const auto text = edited(json::dumpPretty(seeded.encode()), c.from, c.to);
        fx.put(kFile, text);

        ConversationStore store(fx.clock);
        EXPECT_FALSE(store.allThreadIDs());
        EXPECT_FALSE(store.allThreadIDs());
        const auto copies = fx.archives(kFile);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(fx.contents(copies[0]), text);
        EXPECT_EQ(store.takeUnreadableNotice(),
                  "The saved chats could not be read by this version of Velmora. They are kept in a copy of "
                  "the chat file: " +
                      fx.file(copies[0]).string());
        EXPECT_FALSE(store.takeUnreadableNotice()) << "told once";

        EXPECT_TRUE(store.conversationState(std::nullopt).threads.empty());
        EXPECT_EQ(fx.contents(kFile), "{\n  \"threads\": []\n}");
        EXPECT_FALSE(store.takeUnreadableNotice());
        EXPECT_EQ(fx.archives(kFile).size(), 1u);
    }
}

// A file of the older layout that gives a key twice is still taken over as one chat: an entry that
// repeats a key is carried as the bytes it was (as one of the current layout is), and every copy of
// a key the top level repeats stays in the file through every later save.
TEST(ConversationStoreShapes, AnOlderFileThatRepeatsAKeyIsStillTakenOverLosingNoCopy) {
    const std::string firstContent = R"("content": "Make the kick punchier",)";
    const std::string draft = R"("content": "an earlier draft",)";
    const std::string olderBrief = R"("songBrief": "Older brief",)";
    auto legacy = edited(StoreFixture::golden("legacy-conversation.json"), firstContent,
                         draft + "\n      " + firstContent);
    legacy = edited(legacy, R"("someOldKey")", olderBrief + "\n  \"someOldKey\"");
    StoreFixture fx;
    fx.put(kFile, legacy);

    ConversationStore store(fx.clock);
    const auto state = store.conversationState(std::nullopt);
    EXPECT_EQ(state.currentThreadTitle, "Chat 1");
    EXPECT_EQ(contentsOf(state.entries), (std::vector<std::string>{"I raised the attack.", "Thanks"}));
    EXPECT_EQ(state.songBrief, "Indie rock, warm and wide");
    EXPECT_TRUE(store.takeUnreadableNotice()) << "the entry not shown is told";
    EXPECT_TRUE(fx.archives(kFile).empty());
    EXPECT_NE(fx.contents(kFile).find(R"("updatedAt": "2025-05-01T09:00:07.500Z")"), std::string::npos)
        << "the time of the last entry read";

    store.append(ConversationRole::user, "more", state.currentThreadID);
    store.updateTitle(state.currentThreadID, "Renamed");
    ConversationStore next(fx.clock);
    const auto again = next.conversationState(std::nullopt);
    EXPECT_EQ(again.currentThreadID, state.currentThreadID);
    EXPECT_EQ(contentsOf(again.entries),
              (std::vector<std::string>{"I raised the attack.", "Thanks", "more"}));
    EXPECT_EQ(again.songBrief, "Indie rock, warm and wide");
    const auto saved = fx.contents(kFile);
    for (const auto& kept : {draft, firstContent, olderBrief})
        EXPECT_NE(saved.find(kept.substr(0, kept.size() - 1)), std::string::npos) << kept << "\n" << saved;
}

TEST(ConversationStoreShapes, AFileThatBeginsWithAByteOrderMarkReadsWhole) {
    StoreFixture fx;
    const auto golden = StoreFixture::golden(kFile);
    fx.put(kFile, "\xEF\xBB\xBF" + golden);
    ConversationStore store(fx.clock);
    EXPECT_EQ(store.allThreadIDs()->size(), 2u);
    auto state = store.conversationState(std::nullopt);
    EXPECT_EQ(state.currentThreadTitle, "Make the kick punchier");
    EXPECT_EQ(state.entries.size(), 3u);
    EXPECT_TRUE(fx.archives(kFile).empty());
    EXPECT_EQ(fx.contents(kFile), golden) << "saved in the store's own form";
}

// A key given twice loses no copy: the threads of every copy of the thread list read as one list
// and are saved as one; a thread that gives a key twice is carried whole as it was; the copies of
// any other key that are not read stay in the file. The user is told once.
TEST(ConversationStoreShapes, AKeyGivenTwiceLosesNoCopy) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("t1-" + std::to_string(i));
    const auto t1 = threadOf("T1", many), t2 = threadOf("T2", {"a", "b"});
    auto twice = compact(threadOf("T3", {"hidden", "also hidden"}));
    twice.insert(twice.size() - 1, R"(,"entries":[])");
    const std::string oldBriefs = R"("briefsByProject":{"P":"old brief"})";

    StoreFixture fx;
    fx.put(kFile, "{" + oldBriefs + R"(,"threads":[)" + compact(t1) + "," + twice + R"(],"threads":[)" +
                      compact(t2) + R"(],"briefsByProject":{"P":"new brief"}})");
    ConversationStore store(fx.clock);
    auto state = store.conversationState(std::string("T1"));
    EXPECT_EQ(state.threads.size(), 2u) << "the thread that gives a key twice is not shown";
    EXPECT_EQ(state.entries.size(), 40u);
    EXPECT_TRUE(store.takeUnreadableNotice());
    EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{"T1", "T2", "T3"}));

    store.append(ConversationRole::user, "c", std::string("T2"));
    const auto saved = fx.contents(kFile);
    EXPECT_EQ(text::replaceAll(saved, "\"threads\"", "").size(), saved.size() - 9) << "one list";
    EXPECT_NE(saved.find(twice), std::string::npos);
    EXPECT_NE(saved.find(oldBriefs), std::string::npos);
    EXPECT_TRUE(fx.archives(kFile).empty());

    ConversationStore next(fx.clock);
    EXPECT_EQ(next.recentEntries(std::string("T1"), 100).size(), 40u);
    EXPECT_EQ(contentsOf(next.recentEntries(std::string("T2"), 100)),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(next.allThreadIDs(), (std::set<std::string>{"T1", "T2", "T3"}));
}

// A song brief this version cannot read costs only itself: the threads stay, the user is told, the
// project resolves as if it had no brief, and saving that project's brief replaces it while every
// other brief that did not read stays as it was.
TEST(ConversationStoreShapes, ASongBriefThatDoesNotReadCostsOnlyItself) {
    auto song = threadOf("S", {"hi"}, std::string("Song"));
    song.songBrief = "own brief";
    const auto other = threadOf("O", {}, std::string("Other"));
    const auto kept = threadOf("K", {}, std::string("Keep"));
    const std::string laterShape = R"("Other":{"text":"a brief of a later shape"})";
    const std::string nothing = R"("None":null)";
    StoreFixture fx;
    fx.put(kFile, R"({"briefsByProject":{"Song":5,)" + laterShape + "," + nothing +
                      R"(,"Keep":"kept brief"},)" + R"("threads":[)" + compact(song) + "," + compact(other) +
                      "," + compact(kept) + "]}");
    ConversationStore store(fx.clock);
    auto state = store.conversationState(std::string("S"));
    EXPECT_EQ(state.threads.size(), 3u);
    EXPECT_EQ(state.entries.size(), 1u);
    EXPECT_EQ(state.songBrief, "own brief") << "as if the project had no entry";
    EXPECT_TRUE(store.takeUnreadableNotice());
    EXPECT_EQ(store.songBrief(std::string("K")), "kept brief");
    EXPECT_FALSE(store.songBrief(std::string("O")));
    EXPECT_TRUE(fx.archives(kFile).empty());

    EXPECT_EQ(store.updateSongBrief(std::string("new brief"), std::string("S")).songBrief, "new brief");
    const auto saved = fx.contents(kFile);
    EXPECT_EQ(saved.find("\"Song\":5"), std::string::npos);
    EXPECT_NE(saved.find(laterShape), std::string::npos);
    EXPECT_NE(saved.find(nothing), std::string::npos);
    ConversationStore next(fx.clock);
    EXPECT_EQ(next.songBrief(std::string("S")), "new brief");
    EXPECT_EQ(next.songBrief(std::string("K")), "kept brief");
    EXPECT_EQ(next.conversationState(std::nullopt).threads.size(), 3u);

    // A brief map that is no map at all is carried too, beside the map a save makes.
    fx.put(kFile, R"({"briefsByProject":[1],"threads":[)" + compact(song) + "]}");
    ConversationStore third(fx.clock);
    EXPECT_EQ(third.conversationState(std::nullopt).threads.size(), 1u);
    third.updateSongBrief(std::string("made"), std::string("S"));
    EXPECT_NE(fx.contents(kFile).find(R"("briefsByProject":[1])"), std::string::npos);
    EXPECT_EQ(ConversationStore(fx.clock).songBrief(std::string("S")), "made");
}

// The images of a chat stay while a copy of the file set aside still names it: the start after the
// one that set the file aside does not take the emptied history for "no threads".
TEST(ConversationStoreShapes, ThreadsNamedInACopySetAsideKeepTheirImages) {
    StoreFixture fx;
    fx.put(kFile, R"({"threads":[{"threadID":"KEPT-1","title":"t"} oops)");
    {
        ConversationStore store(fx.clock);
        EXPECT_TRUE(store.conversationState(std::nullopt).threads.empty());
        EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{"KEPT-1"}));
    }
    ASSERT_EQ(fx.archives(kFile).size(), 1u);
    ConversationStore next(fx.clock);
    next.createThread(std::nullopt);
    auto ids = next.allThreadIDs();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 2u);
    EXPECT_TRUE(ids->contains("KEPT-1"));
}

}  // namespace
}  // namespace velmora
