#include "conversation/ConversationStore.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/StoreFiles.hpp"
#include "conversation/StoreTesting.hpp"
#include "conversation/StoredProjectData.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

using testing::StoreFixture;
constexpr const char* kFile = "conversation.json";

StoredConversationState decodeFile(const std::string& text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    std::string error;
    auto state = parsed ? StoredConversationState::decode(*parsed, &error) : std::nullopt;
    EXPECT_TRUE(state.has_value()) << error;
    return state.value_or(StoredConversationState{});
}

// A thread of three like entries with the given content, as a store file would hold it.
StoredConversationThread threadOfThree(const std::string& id, const std::string& content) {
    StoredConversationThread t;
    t.threadID = id;
    t.title = "Seeded";
    t.createdAt = t.updatedAt = "2025-01-01T00:00:00.000Z";
    ConversationEntry entry;
    entry.timestamp = t.updatedAt;
    entry.content = content;
    t.entries = {entry, entry, entry};
    return t;
}

TEST(ConversationStore, OldLayoutBecomesOneChatThreadOnceSaved) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    const auto legacy = StoreFixture::golden("legacy-conversation.json");
    fx.put(kFile, legacy);
    ConversationStore store(fx.clock);

    // The id list writes nothing, so each read of the older layout makes a thread of its own.
    auto first = store.allThreadIDs();
    auto second = store.allThreadIDs();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(store.entriesBeforeRecent(std::nullopt, 1).size(), 2u);
    EXPECT_EQ(fx.contents(kFile), legacy);
    EXPECT_TRUE(log->contains("[ConversationStore] migrating legacy conversation.json format"));

    // The state read saves the migration; its thread keeps its id from then on.
    auto state = store.conversationState(std::nullopt);
    EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{state.currentThreadID}));
    EXPECT_EQ(store.conversationState(std::nullopt).currentThreadID, state.currentThreadID);
    EXPECT_EQ(state.currentThreadTitle, "Chat 1");
    ASSERT_EQ(state.entries.size(), 3u);
    EXPECT_EQ(state.songBrief, "Indie rock, warm and wide");

    auto stored = decodeFile(fx.contents(kFile));
    ASSERT_EQ(stored.threads.size(), 1u);
    const auto& t = stored.threads[0];
    EXPECT_EQ(t.updatedAt, "2025-05-01T09:00:07.500Z") << "the last entry's time";
    EXPECT_EQ(t.createdAt, "2026-01-01T00:00:00.000Z") << "the time of the migration";
    EXPECT_EQ(t.threadID.size(), 36u);
    ASSERT_TRUE(t.pendingCaptures.has_value()) << "written as an empty array";
    EXPECT_TRUE(t.pendingCaptures->empty());
    ASSERT_TRUE(t.latestCapture.has_value());
    EXPECT_EQ(t.latestCapture->mode, CaptureMode::unavailable);
    EXPECT_FALSE(stored.briefsByProject.has_value());
    EXPECT_TRUE(fx.archives(kFile).empty());
}

TEST(ConversationStore, StoredFilesRoundTripByteForByte) {
    for (const auto* name : {"conversation.json", "memories.json", "project-data.json"}) {
        SCOPED_TRACE(name);
        auto golden = StoreFixture::golden(name);
        auto parsed = json::parse(golden);
        ASSERT_TRUE(parsed);
        json::Json again;
        std::string error;
        if (std::string(name) == "conversation.json") {
            auto s = StoredConversationState::decode(*parsed, &error);
            ASSERT_TRUE(s) << error;
            again = s->encode();
        } else if (std::string(name) == "memories.json") {
            again = json::Json::array();
            for (const auto& m : *parsed) {
                auto memory = Memory::decode(m, &error);
                ASSERT_TRUE(memory) << error;
                again.push_back(memory->encode());
            }
        } else {
            again = json::Json::object();
            for (auto it = parsed->begin(); it != parsed->end(); ++it) {
                auto d = StoredProjectData::decode(it.value(), &error);
                ASSERT_TRUE(d) << error;
                again[it.key()] = d->encode();
            }
        }
        auto written = json::dumpPretty(again);
        EXPECT_EQ(written, golden);
        EXPECT_EQ(written.find("null"), std::string::npos);
    }

    // The store's own writer gives the same bytes when an operation saves the state unchanged.
    StoreFixture fx;
    fx.put(kFile, StoreFixture::golden(kFile));
    ConversationStore store(fx.clock);
    store.append(ConversationRole::user, "lost", std::string("NO-SUCH-THREAD"));
    EXPECT_EQ(fx.contents(kFile), StoreFixture::golden(kFile));
}

// Which reads write: the id list and the older entries never do; the state, the recent entries, the
// queued captures and the brief save the file as read, in the store's own form.
TEST(ConversationStore, ReadsSaveTheFileAsReadExceptTheIdListAndTheOlderEntries) {
    const auto pretty = StoreFixture::golden(kFile);
    const auto compact = json::dumpCompact(*json::parse(pretty));
    const std::vector<std::pair<const char*, std::function<void(ConversationStore&)>>> writers = {
        {"state",
         [](ConversationStore& s) {
             EXPECT_EQ(s.conversationState(std::nullopt).currentThreadTitle, "Make the kick punchier");
         }},
        {"recent entries",
         [](ConversationStore& s) { EXPECT_EQ(s.recentEntries(std::nullopt, 40).size(), 3u); }},
        {"pending captures",
         [](ConversationStore& s) { EXPECT_EQ(s.pendingCaptures(std::nullopt).size(), 1u); }},
        {"song brief",
         [](ConversationStore& s) { EXPECT_EQ(s.songBrief(std::nullopt), "Bright pop, vocal up front"); }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        StoreFixture fx;
        fx.put(kFile, compact);
        ConversationStore store(fx.clock);
        EXPECT_EQ(store.allThreadIDs()->size(), 2u);
        EXPECT_EQ(store.entriesBeforeRecent(std::nullopt, 1).size(), 2u);
        store.updateTitle("NO-SUCH-THREAD", "Renamed");
        EXPECT_EQ(fx.contents(kFile), compact);
        write(store);
        EXPECT_EQ(fx.contents(kFile), pretty);
    }
}

TEST(ConversationStore, MissingFileGivesEmptyStateAndOnlyTheStateReadCreatesIt) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto ids = store.allThreadIDs();
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->empty());
    EXPECT_FALSE(std::filesystem::exists(fx.file(kFile)));

    auto state = store.conversationState(std::nullopt);
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.currentThreadID, "");
    EXPECT_TRUE(state.threads.empty());
    EXPECT_EQ(state.pendingCaptureCount, 0);
    EXPECT_FALSE(state.songBrief);
    EXPECT_EQ(fx.contents(kFile), "{\n  \"threads\": []\n}");
    EXPECT_EQ(std::filesystem::status(fx.file(kFile)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ConversationStore, DamagedContentIsArchivedOnceUniquelyAndNeverTakenForNoThreads) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    ConversationStore store(fx.clock);

    // A thread list that is not a list makes the whole file unreadable in both layouts.
    auto damaged = std::string(R"({"threads":{"threadID":"A","title":"t","createdAt":"x","entries":[]}})");
    fx.put(kFile, damaged);
    EXPECT_FALSE(store.allThreadIDs()) << "a damaged file is not an empty thread list";
    EXPECT_FALSE(store.allThreadIDs());
    EXPECT_EQ(fx.archives(kFile),
              std::vector<std::string>{"conversation.json.corrupt-2026-01-01T00-00-00Z.bak"})
        << "one content, one copy";
    EXPECT_EQ(fx.contents(kFile), damaged) << "a read does not replace it";
    EXPECT_TRUE(log->contains("[ConversationStore] new-format decode failed: threads: not an array"));
    EXPECT_TRUE(
        log->contains("[ConversationStore] legacy-format decode also failed; archiving corrupt file"));

    // Other damaged content in the same second gets a name of its own; the state read then
    // replaces the file with an empty thread list at once.
    fx.put(kFile, "not json at all");
    auto state = store.conversationState(std::nullopt);
    EXPECT_TRUE(state.threads.empty());
    EXPECT_EQ(fx.archives(kFile).size(), 2u);
    EXPECT_EQ(fx.contents("conversation.json.corrupt-2026-01-01T00-00-00Z.bak"), damaged);
    EXPECT_EQ(fx.contents("conversation.json.corrupt-2026-01-01T00-00-00Z-2.bak"), "not json at all");
    EXPECT_EQ(fx.contents(kFile), "{\n  \"threads\": []\n}");
}

// What one version cannot read of a file costs only that piece: each thread and entry that decodes
// is shown, and everything else (an entry of a role a later version writes, values that are no
// entry, a thread without its time) is carried through every save as the bytes it was. Nothing is
// set aside, the user is told once, and the images of every thread whose id reads are kept.
TEST(ConversationStore, PiecesThatDoNotDecodeCostOnlyThemselvesAndComeThroughSavesAsTheyWere) {
    constexpr std::size_t kGood = 1000;
    const std::vector<std::string> bad = {
        R"({"content":"from a later version","role":"robot","timestamp":"2026-01-01T00:00:00.000Z"})",
        "0",
        "null",
        R"("a string")",
        R"({"role":"user","timestamp":"2026-01-01T00:00:00.000Z"})",
        std::string(300, '[') + std::string(300, ']'),
        "1e999999",
    };
    const std::string carriedThread =
        R"({"createdAt":"2025-01-01T00:00:00.000Z","entries":[],"threadID":"C","title":"No time"})";
    StoredConversationState seeded;
    auto a = threadOfThree("A", "good");
    a.entries.resize(kGood, a.entries[0]);
    seeded.threads = {a, threadOfThree("B", "fine")};
    auto document = seeded.encode();
    // Placeholders, each then replaced by the raw text of one piece.
    auto& entries = document["threads"][0]["entries"];
    for (std::size_t i = 0; i < bad.size(); ++i)
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(100 * (i + 1)),
                       "@@bad" + std::to_string(i));
    document["threads"].push_back("@@thread");
    auto spliced = [&](std::string text) {
        for (std::size_t i = 0; i < bad.size(); ++i)
            text = text::replaceAll(text, "\"@@bad" + std::to_string(i) + "\"", bad[i]);
        return text::replaceAll(text, "\"@@thread\"", carriedThread);
    };

    for (const auto& file : {spliced(json::dumpPretty(document)), spliced(document.dump())}) {
        SCOPED_TRACE(file.substr(0, 30));
        StoreFixture fx;
        fx.put(kFile, file);
        ConversationStore store(fx.clock);
        auto state = store.conversationState(std::string("A"));
        ASSERT_EQ(state.threads.size(), 2u);
        EXPECT_EQ(state.entries.size(), kGood);
        EXPECT_EQ(state.threads[0].messageCount + state.threads[1].messageCount,
                  static_cast<std::int64_t>(kGood + 3));
        for (const auto& piece : bad) EXPECT_NE(fx.contents(kFile).find(piece), std::string::npos);
        EXPECT_NE(fx.contents(kFile).find(carriedThread), std::string::npos);
        EXPECT_TRUE(fx.archives(kFile).empty()) << "nothing is set aside for one piece";
        EXPECT_TRUE(store.takeUnreadableNotice());
        EXPECT_FALSE(store.takeUnreadableNotice()) << "told once";
        EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{"A", "B", "C"}));

        store.append(ConversationRole::user, "new", std::string("A"));
        store.updateTitle("B", "Renamed");
        const auto saved = fx.contents(kFile);
        for (const auto& piece : bad) EXPECT_NE(saved.find(piece), std::string::npos) << piece.substr(0, 40);
        EXPECT_NE(saved.find(carriedThread), std::string::npos);

        // The next start finds the same, with the new entry last.
        ConversationStore next(fx.clock);
        state = next.conversationState(std::string("A"));
        ASSERT_EQ(state.entries.size(), kGood + 1);
        EXPECT_EQ(state.entries.back().content, "new");
        EXPECT_EQ(next.conversationState(std::string("B")).currentThreadTitle, "Renamed");
        EXPECT_EQ(next.allThreadIDs(), (std::set<std::string>{"A", "B", "C"}));
    }

    // A thread carried undecoded whose id cannot be read: no thread list for pruning.
    StoreFixture fx;
    fx.put(kFile, R"({"threads":[{"threadID":"A","title":"t","createdAt":"x","updatedAt":"x","entries":[]},)"
                  R"({"title":"no id","entries":[]}]})");
    ConversationStore store(fx.clock);
    EXPECT_EQ(store.conversationState(std::nullopt).threads.size(), 1u);
    EXPECT_FALSE(store.allThreadIDs());
}

TEST(ConversationStore, DamagedFileIsNotOverwrittenWhenItsCopyFails) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    ConversationStore store(fx.clock, &testing::failingArchiver);
    fx.put(kFile, "{broken");
    store.conversationState(std::nullopt);
    store.createThread(std::string("Song"));
    store.append(ConversationRole::user, "hello", std::nullopt);
    EXPECT_EQ(fx.contents(kFile), "{broken");
    EXPECT_TRUE(log->contains("[ConversationStore] Not replacing"));

    // Once the file reads again, saving resumes.
    std::filesystem::remove(fx.file(kFile));
    store.createThread(std::nullopt);
    EXPECT_EQ(decodeFile(fx.contents(kFile)).threads.size(), 1u);
}

TEST(ConversationStore, CreateDeleteAndClearNumberThreadsAsTheUserSeesThem) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    EXPECT_EQ(store.createThread(std::nullopt).currentThreadTitle, "Chat 1");
    store.createThread(std::string("A"));
    store.createThread(std::string("B"));
    store.createThread(std::string("A"));
    auto created = store.createThread(std::string("A"));
    EXPECT_EQ(created.currentThreadTitle, "Chat 3") << "numbered within its project";
    auto stored = decodeFile(fx.contents(kFile));
    ASSERT_EQ(stored.threads.size(), 5u);
    EXPECT_EQ(stored.threads[0].threadID, created.currentThreadID) << "new threads go first";
    EXPECT_NE(fx.contents(kFile).find("\"pendingCaptures\": []"), std::string::npos);

    // Clearing the third stored thread titles it by its position in the whole list.
    auto third = stored.threads[2].threadID;
    store.updateSongBrief(std::string("Brief of B"), third);
    store.append(ConversationRole::user, "hi", third);
    auto cleared = store.clearThread(third);
    EXPECT_EQ(cleared.currentThreadTitle, "Chat 3");
    EXPECT_TRUE(cleared.entries.empty());
    EXPECT_EQ(cleared.songBrief, "Brief of B");
    EXPECT_EQ(decodeFile(fx.contents(kFile)).threads[2].projectName, "B");

    // Deleting every thread leaves an empty state but keeps the projects' briefs.
    for (const auto& t : stored.threads) store.deleteThread(t.threadID);
    auto empty = store.conversationState(std::nullopt);
    EXPECT_EQ(empty.currentThreadID, "");
    EXPECT_EQ(empty.currentThreadTitle, "");
    EXPECT_TRUE(empty.threads.empty());
    auto after = decodeFile(fx.contents(kFile));
    ASSERT_TRUE(after.briefsByProject);
    EXPECT_EQ(after.briefsByProject->at("B"), "Brief of B");
}

TEST(ConversationStore, FirstUserMessageTitlesTheThread) {
    struct Case {
        const char* name;
        std::vector<std::pair<ConversationRole, std::string>> appends;
        std::string title;
    };
    std::string longMessage =
        "  Please make the vocal sit better\nin the mix, it is too loud  ";  // 56 after trim
    std::vector<Case> cases = {
        {"long message is cut at 36 characters, keeping a trailing blank",
         {{ConversationRole::user, longMessage}},
         "Please make the vocal sit better in ..."},
        {"short message becomes the whole title",
         {{ConversationRole::user, "Brighter\nsnare"}},
         "Brighter snare"},
        {"blank message keeps the title", {{ConversationRole::user, " \n  \n"}}, "Chat 1"},
        {"assistant first, then user: no change",
         {{ConversationRole::assistant, "Hi"}, {ConversationRole::user, "Louder"}},
         "Chat 1"},
        {"characters, not bytes",
         {{ConversationRole::user, std::string(40, 'a').replace(0, 1, "\u00e9")}},
         "\u00e9" + std::string(35, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fx;
        ConversationStore store(fx.clock);
        auto id = store.createThread(std::nullopt).currentThreadID;
        for (const auto& [role, content] : c.appends) store.append(role, content, id);
        EXPECT_EQ(store.conversationState(id).currentThreadTitle, c.title);
    }
}

TEST(ConversationStore, HistorySplitsIntoRecentAndOlderEntries) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto id = store.createThread(std::nullopt).currentThreadID;
    for (int i = 1; i <= 100; ++i) store.append(ConversationRole::assistant, std::to_string(i), id);
    struct Case {
        std::int64_t limit;
        std::size_t recent, older;
        std::string firstRecent;
    };
    for (auto c :
         {Case{40, 40, 60, "61"}, Case{0, 0, 100, ""}, Case{150, 100, 0, "1"}, Case{-5, 0, 100, ""}}) {
        SCOPED_TRACE(c.limit);
        auto recent = store.recentEntries(id, c.limit);
        auto older = store.entriesBeforeRecent(id, c.limit);
        EXPECT_EQ(recent.size(), c.recent);
        EXPECT_EQ(older.size(), c.older);
        if (!recent.empty()) {
            EXPECT_EQ(recent.front().content, c.firstRecent);
        }
        if (!older.empty()) {
            EXPECT_EQ(older.back().content, std::to_string(c.older));
        }
    }
}

TEST(ConversationStore, AnOperationOnAVanishedThreadChangesNothingAndIsNotRerouted) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    ConversationStore store(fx.clock);
    auto keep = store.createThread(std::nullopt).currentThreadID;
    auto gone = store.createThread(std::nullopt).currentThreadID;
    store.deleteThread(gone);
    auto before = fx.contents(kFile);
    auto inode = [&] {
        struct stat st {};
        ::stat(fx.file(kFile).c_str(), &st);
        return st.st_ino;
    };

    // The operations that always write save the file unchanged; renaming a thread that is gone
    // writes nothing.
    auto written = inode();
    store.updateTitle(gone, "Renamed");
    EXPECT_EQ(inode(), written);
    store.append(ConversationRole::user, "hello", gone);
    EXPECT_NE(inode(), written);
    written = inode();
    store.appendPendingCapture(CaptureMetadata{}, gone);
    EXPECT_NE(inode(), written);
    EXPECT_TRUE(log->contains("[ConversationStore] thread " + gone +
                              " no longer exists \u2014 dropping operation instead of rerouting"));
    EXPECT_EQ(fx.contents(kFile), before);
    auto state = store.conversationState(gone);
    EXPECT_EQ(state.currentThreadID, "");
    EXPECT_TRUE(state.entries.empty());
    ASSERT_EQ(state.threads.size(), 1u);
    EXPECT_EQ(state.threads[0].threadID, keep);
    EXPECT_TRUE(store.recentEntries(gone, 40).empty());
}

TEST(ConversationStore, SummariesOrderPreviewsAndToolCallEntries) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto older = store.createThread(std::nullopt).currentThreadID;
    auto newer = store.createThread(std::nullopt).currentThreadID;  // stored first, same stamp

    // Equal stamps: stored order, and the first stored is the chosen thread.
    auto state = store.conversationState(std::nullopt);
    ASSERT_EQ(state.threads.size(), 2u);
    EXPECT_EQ(state.threads[0].threadID, newer);
    EXPECT_EQ(state.currentThreadID, newer);

    fx.clock.advanceSeconds(1);
    std::string message = std::string(49, 'x') + "\n" + std::string(150, 'y');
    store.append(ConversationRole::user, message, older);
    ToolCallInfo call;
    call.id = "call_1";
    call.toolName = "list_tracks";
    call.arguments = "{}";
    call.roundIndex = 2;
    call.status = ToolCallStatus::failed;
    store.appendToolCall(call, 0, older);

    state = store.conversationState(std::nullopt);
    EXPECT_EQ(state.currentThreadID, older) << "the most recently updated thread";
    const auto& summary = state.threads[0];
    EXPECT_EQ(summary.messageCount, 2);
    ASSERT_TRUE(summary.lastMessagePreview);
    EXPECT_EQ(text::characterCount(*summary.lastMessagePreview), 120u);
    EXPECT_EQ((*summary.lastMessagePreview)[49], ' ');
    EXPECT_FALSE(state.threads[1].lastMessagePreview) << "no user or assistant entry";

    const auto& entry = state.entries.back();
    EXPECT_EQ(entry.role, ConversationRole::toolCall);
    EXPECT_EQ(entry.content, "");
    EXPECT_FALSE(entry.summary);
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.toolCallID, "call_1");
    EXPECT_EQ(entry.roundIndex, 2);
    EXPECT_EQ(entry.userEntryIndex, 0);
    auto stored = json::parse(fx.contents(kFile));
    auto storedEntry = (*stored)["threads"][1]["entries"][1];
    EXPECT_FALSE(storedEntry.contains("summary"));
    EXPECT_FALSE(storedEntry.contains("succeeded"));
}

TEST(ConversationStore, SongBriefsLiveOncePerProject) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto a1 = store.createThread(std::string("P")).currentThreadID;
    auto a2 = store.createThread(std::string("P")).currentThreadID;
    auto solo = store.createThread(std::nullopt).currentThreadID;

    EXPECT_EQ(store.updateSongBrief(std::string("  Warm pop  "), a1).songBrief, "Warm pop");
    EXPECT_EQ(store.songBrief(a2), "Warm pop") << "shared by the project's threads";
    EXPECT_EQ(store.updateSongBrief(std::string("Sketch"), solo).songBrief, "Sketch");
    EXPECT_FALSE(decodeFile(fx.contents(kFile)).briefsByProject->count("Sketch"));

    auto removed = store.updateSongBrief(std::string(" \n "), a2);
    EXPECT_FALSE(removed.songBrief);
    auto stored = decodeFile(fx.contents(kFile));
    ASSERT_TRUE(stored.briefsByProject);
    EXPECT_TRUE(stored.briefsByProject->empty()) << "kept as an empty object";
    EXPECT_NE(fx.contents(kFile).find("\"briefsByProject\": {}"), std::string::npos);
    EXPECT_EQ(store.songBrief(solo), "Sketch");

    // Without a map entry and an own brief, the newest thread of the project that has one lends it.
    StoredConversationState state;
    auto thread = [](std::string id, std::string updated, std::optional<std::string> brief) {
        StoredConversationThread t;
        t.threadID = std::move(id);
        t.updatedAt = std::move(updated);
        t.projectName = "P";
        t.songBrief = std::move(brief);
        return t;
    };
    state.threads = {thread("1", "2025-01-01T00:00:00.000Z", std::nullopt),
                     thread("2", "2025-01-02T00:00:00.000Z", "older brief"),
                     thread("3", "2025-01-03T00:00:00.000Z", "newer brief")};
    state.briefsByProject = std::map<std::string, std::string>{{"Q", "other"}};
    EXPECT_EQ(ConversationStore::resolvedBrief(state.threads[0], state), "newer brief");
}

TEST(ConversationStore, PendingCapturesQueueAndClear) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto id = store.createThread(std::nullopt).currentThreadID;
    CaptureMetadata capture;
    capture.timestamp = "2026-01-01T00:00:00.000Z";
    capture.filePath = "/tmp/a.png";
    store.appendPendingCapture(capture, id);
    store.appendPendingCapture(capture, id);
    EXPECT_EQ(store.conversationState(id).pendingCaptureCount, 2);
    EXPECT_EQ(store.pendingCaptures(id).at(1).filePath, "/tmp/a.png");
    store.clearPendingCaptures(id);
    EXPECT_TRUE(store.pendingCaptures(id).empty());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Rewrites a file in place (same inode), as an editor or a sync tool may.
void rewriteInPlace(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(ConversationStore, AChangeMadeByAnyoneElseIsReadBeforeTheNextSave) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto id = store.createThread(std::nullopt).currentThreadID;
    store.append(ConversationRole::user, "first", id);

    // Replaced by another writer: the other thread and its entry survive this store's next save.
    auto outside = decodeFile(fx.contents(kFile));
    outside.threads[0].title = "Renamed elsewhere";
    ConversationEntry elsewhere;
    elsewhere.timestamp = "2026-01-01T00:00:00.000Z";
    elsewhere.content = "written elsewhere";
    outside.threads[0].entries.push_back(elsewhere);
    fx.put(kFile, json::dumpPretty(outside.encode()));
    store.append(ConversationRole::assistant, "second", id);
    auto after = decodeFile(fx.contents(kFile));
    ASSERT_EQ(after.threads.size(), 1u);
    EXPECT_EQ(after.threads[0].title, "Renamed elsewhere");
    ASSERT_EQ(after.threads[0].entries.size(), 3u);
    EXPECT_EQ(after.threads[0].entries[1].content, "written elsewhere");
    EXPECT_EQ(after.threads[0].entries[2].content, "second");

    // Edited in place, keeping the inode: read again too.
    after.threads[0].title = "Edited in place";
    rewriteInPlace(fx.file(kFile), json::dumpCompact(after.encode()));
    EXPECT_EQ(store.conversationState(id).currentThreadTitle, "Edited in place");
    EXPECT_EQ(store.recentEntries(id, 2).size(), 2u);

    // Removed: the store starts over rather than writing back what it had.
    std::filesystem::remove(fx.file(kFile));
    EXPECT_TRUE(store.allThreadIDs()->empty());
}

TEST(ConversationStore, SavedTextIsWhatThePrettyPrinterWritesAfterEveryKindOfChange) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    auto check = [&](const char* step) {
        const auto text = fx.contents(kFile);
        EXPECT_EQ(text, json::dumpPretty(decodeFile(text).encode())) << step;
        // And the reference serialiser agrees.
        EXPECT_EQ(text, decodeFile(text).encode().dump(2, ' ', false, json::Json::error_handler_t::replace))
            << step;
    };
    auto a = store.createThread(std::string("Song")).currentThreadID;
    check("created");
    store.append(ConversationRole::user, "Line one\nline \"two\"\t\u00e9\U0001F941 \x01", a);
    store.append(ConversationRole::assistant, "bad \xFF utf-8", a);
    check("appended");
    auto b = store.createThread(std::nullopt).currentThreadID;
    store.append(ConversationRole::user, "other thread", b);
    ToolCallInfo call;
    call.id = "call_1";
    call.toolName = "get_track_details";
    call.arguments = R"({"track_name":"Kick"})";
    call.resultJSON = R"({"status":"ok"})";
    store.appendToolCall(call, 0, a);
    check("second thread and a tool call");
    store.updateSongBrief(std::string("Bright pop"), a);
    store.updateTitle(b, "Renamed");
    check("brief and title");
    store.clearThread(a);
    check("cleared");
    store.append(ConversationRole::user, "after the clear", a);
    check("appended after the clear");
    // One entry replaced by one other entry.
    store.clearThread(b);
    store.append(ConversationRole::assistant, "replaced", b);
    check("one entry for another");
    EXPECT_EQ(store.recentEntries(b, 5).at(0).content, "replaced");
    store.deleteThread(b);
    check("deleted");
    EXPECT_EQ(decodeFile(fx.contents(kFile)).threads[0].entries.size(), 1u);
}

// A store that opens a file in its own written form starts the next save from the text it read:
// what was read must still be written exactly as the printer would, and nothing it changes later
// may be lost to the text it started from.
TEST(ConversationStore, AStoreStartingFromTheTextItReadWritesEveryLaterChange) {
    StoreFixture fx;
    auto check = [&](const char* step) {
        const auto text = fx.contents(kFile);
        EXPECT_EQ(text, json::dumpPretty(decodeFile(text).encode())) << step;
    };

    // Fields the store does not know, or holds as null, are in the written form but are not
    // carried over by a save (here in entries before the last one, which a save compares anyway).
    StoredConversationState seeded;
    seeded.threads.push_back(threadOfThree("A", "one"));
    auto document = seeded.encode();
    document["threads"][0]["entries"][0]["zzUnknown"] = "dropped";
    document["threads"][0]["entries"][1]["summary"] = nullptr;
    fx.put(kFile, json::dumpPretty(document));
    ConversationStore{fx.clock}.append(ConversationRole::user, "two", std::string("A"));
    check("unknown and null fields");
    EXPECT_EQ(fx.contents(kFile).find("zzUnknown"), std::string::npos);
    EXPECT_EQ(fx.contents(kFile).find("null"), std::string::npos);
    EXPECT_EQ(decodeFile(fx.contents(kFile)).threads[0].entries.size(), 4u);

    // Each change below is made by a store that has just read the file.
    auto b = ConversationStore{fx.clock}.createThread(std::string("Song")).currentThreadID;
    ConversationStore{fx.clock}.append(ConversationRole::user, "in b", b);
    ConversationStore{fx.clock}.append(ConversationRole::assistant, "more in a", std::string("A"));
    check("appended to both");
    ConversationStore{fx.clock}.updateTitle(b, "Renamed");
    check("renamed");
    EXPECT_EQ(ConversationStore{fx.clock}.conversationState(b).currentThreadTitle, "Renamed");
    ConversationStore{fx.clock}.clearThread(std::string("A"));
    check("cleared");
    ConversationStore{fx.clock}.append(ConversationRole::assistant, "after the clear", std::string("A"));
    check("appended after the clear");
    ConversationStore{fx.clock}.deleteThread(b);
    check("deleted");
    auto stored = decodeFile(fx.contents(kFile));
    ASSERT_EQ(stored.threads.size(), 1u);
    ASSERT_EQ(stored.threads[0].entries.size(), 1u);
    EXPECT_EQ(stored.threads[0].entries[0].content, "after the clear");
}

// A store whose first operation needs no entries leaves each thread's entries as the text it read
// until one is asked for: every later change to such a thread (an entry added, a new title, the
// thread cleared or deleted) must reach the file, and its entries must read back in order.
TEST(ConversationStore, EntriesLeftAsTheTextReadReachTheFileWithEveryChange) {
    StoreFixture fx;
    auto check = [&](const char* step) {
        const auto text = fx.contents(kFile);
        EXPECT_EQ(text, json::dumpPretty(decodeFile(text).encode())) << step;
        return decodeFile(text);
    };
    auto contents = [](const std::vector<ConversationEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.content);
        return out;
    };
    StoredConversationState seeded;
    seeded.threads.push_back(threadOfThree("A", "a"));
    seeded.threads.push_back(threadOfThree("B", "b"));
    // In the writer's own form; in another form; in the writer's form with a field of a thread that
    // the store does not keep (the entries then cannot stay as the text read).
    auto unknownField = seeded.encode();
    unknownField["threads"][1]["zzUnknown"] = "dropped";
    const std::vector<std::string> files{json::dumpPretty(seeded.encode()),
                                         json::dumpCompact(seeded.encode()), json::dumpPretty(unknownField)};
    for (const auto& file : files) {
        SCOPED_TRACE(file.substr(0, 40));
        fx.put(kFile, file);
        ConversationStore store(fx.clock);
        store.append(ConversationRole::user, "one", std::string("A"));
        store.append(ConversationRole::assistant, "two", std::string("A"));
        store.updateTitle("B", "Renamed");
        auto stored = check("appended and renamed");
        ASSERT_EQ(stored.threads.size(), 2u);
        EXPECT_EQ(contents(stored.threads[0].entries),
                  (std::vector<std::string>{"a", "a", "a", "one", "two"}));
        EXPECT_EQ(stored.threads[1].title, "Renamed");
        EXPECT_EQ(contents(stored.threads[1].entries), (std::vector<std::string>{"b", "b", "b"}));
        // Asked for by a later operation: read back from the text, in order, with the new ones.
        EXPECT_EQ(contents(store.recentEntries(std::string("A"), 3)),
                  (std::vector<std::string>{"a", "one", "two"}));
        EXPECT_EQ(contents(store.entriesBeforeRecent(std::string("A"), 3)),
                  (std::vector<std::string>{"a", "a"}));
        store.append(ConversationRole::user, "three", std::string("A"));
        EXPECT_EQ(store.conversationState(std::string("A")).entries.size(), 6u);

        // Cleared and deleted by stores that have just read the file.
        ConversationStore{fx.clock}.updateTitle("A", "Before the clear");
        ConversationStore{fx.clock}.clearThread(std::string("A"));
        stored = check("cleared");
        EXPECT_TRUE(stored.threads[0].entries.empty());
        EXPECT_EQ(stored.threads[1].entries.size(), 3u);
        ConversationStore other(fx.clock);
        other.append(ConversationRole::user, "b again", std::string("B"));
        other.deleteThread("A");
        stored = check("deleted");
        ASSERT_EQ(stored.threads.size(), 1u);
        EXPECT_EQ(contents(stored.threads[0].entries), (std::vector<std::string>{"b", "b", "b", "b again"}));
        EXPECT_TRUE(fx.archives(kFile).empty());
    }
}

// Waits until the system's clock for file times has moved on from the time `since` (it moves in ticks
// of a few milliseconds): a change made after this gets times of its own.
void awaitNextFileTimeTick(const StoreFixture& fx, const timespec& since) {
    const auto probe = fx.file("probe");
    for (int i = 0; i < 1000000; ++i) {
        fx.put("probe", "x");
        struct stat st {};
        ASSERT_EQ(::stat(probe.c_str(), &st), 0);
        if (st.st_ctim.tv_sec != since.tv_sec || st.st_ctim.tv_nsec != since.tv_nsec) return;
    }
    FAIL() << "the file times never moved on";
}

// The file read is copied into each new version by the system, file to file, only while it still
// holds exactly what was read: a program that kept it open and writes into it after the store
// replaced it (unseen: it is no longer the file at the path) changes nothing the store writes.
TEST(ConversationStore, AFileSpoiledUnderTheStoreNeverSpoilsWhatItWritesNext) {
    StoreFixture fx;
    StoredConversationState seeded;
    seeded.threads.push_back(threadOfThree("A", "a"));
    fx.put(kFile, json::dumpPretty(seeded.encode()));
    const int other = ::open(fx.file(kFile).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ConversationStore store(fx.clock);
    store.append(ConversationRole::user, "one", std::string("A"));
    struct stat held {};
    ASSERT_EQ(::fstat(other, &held), 0);
    awaitNextFileTimeTick(fx, held.st_mtim);
    const std::string zeros(static_cast<std::size_t>(held.st_size), '\0');
    ASSERT_EQ(::pwrite(other, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    ::close(other);

    store.append(ConversationRole::assistant, "two", std::string("A"));
    const auto stored = decodeFile(fx.contents(kFile));
    ASSERT_EQ(stored.threads.size(), 1u);
    std::vector<std::string> contents;
    for (const auto& e : stored.threads[0].entries) contents.push_back(e.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"a", "a", "a", "one", "two"}));
}

// Cut to nothing by another program at any moment while the store reads it: the file was either read
// whole before the cut, or is unreadable (and kept aside); never a crash.
TEST(ConversationStore, AFileCutShortWhileItIsReadIsReadWholeOrUnreadable) {
    StoreFixture fx;
    StoredConversationState seeded;
    seeded.threads.push_back(threadOfThree("A", std::string(256 * 1024, 'a')));
    for (int i = 0; i < 6; ++i)
        seeded.threads.push_back(threadOfThree("T" + std::to_string(i), std::string(256 * 1024, 't')));
    const std::string text = json::dumpPretty(seeded.encode());
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        fx.put(kFile, text);
        ConversationStore store(fx.clock);
        const auto delay = std::chrono::microseconds(random() % 4000);
        std::thread cutter([&] {
            std::this_thread::sleep_for(delay);
            ASSERT_EQ(::truncate(fx.file(kFile).c_str(), 0), 0);
        });
        const auto ids = store.allThreadIDs();
        cutter.join();
        if (ids) {
            EXPECT_EQ(ids->size(), 7u) << round;
        }
        // The next operation sees the empty file as damaged, keeps it aside and starts over.
        EXPECT_TRUE(store.recentEntries(std::string("A"), 2).empty()) << round;
        EXPECT_EQ(fx.contents(kFile), "{\n  \"threads\": []\n}") << round;
    }
}

// A save killed before its rename leaves its temporary file; the next store to open the file removes
// it (and only temporary files of its own file), even when it only reads.
TEST(ConversationStore, OpeningTheStoreRemovesItsOwnLeftoverTemporaryFiles) {
    StoreFixture fx;
    fx.put(kFile, json::dumpPretty(StoredConversationState{}.encode()));
    const auto leftover = fx.file(".conversation.json.tmp-Ab12Cd");
    const auto another = fx.file(".memory.json.tmp-Ab12Cd");
    fx.put(".conversation.json.tmp-Ab12Cd", "{");
    fx.put(".memory.json.tmp-Ab12Cd", "{");
    ConversationStore store(fx.clock);
    ASSERT_TRUE(store.allThreadIDs());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(another));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The store's file as the store writes it: one thread "BIG" of `entries` tool calls whose outputs
// hold `outputBytes` bytes of detail each.
std::string storeOfToolCalls(std::size_t entries, std::size_t outputBytes) {
    return testing::storeOfToolCalls(entries, "BIG", [outputBytes](std::size_t) { return outputBytes; });
}

// A field of /proc/self/status, in kB.
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// How far the process's resident memory rose above where it stood while `run` ran.
std::int64_t peakGrowthBytes(const std::function<void()>& run) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const auto before = statusKilobytes("VmRSS");
    run();
    return (statusKilobytes("VmHWM") - before) * 1024;
}

// A store that a heavy user fills never becomes unreadable by its size: far beyond 128 MiB, every
// entry is there.
TEST(ConversationStoreSize, AStoreOfAnySizeOpensWithAllItsEntries) {
    StoreFixture fx;
    constexpr std::size_t kEntries = 10500;
    {
        const auto text = storeOfToolCalls(kEntries, 13 * 1024);
        ASSERT_GT(text.size(), std::size_t{134} << 20);
        fx.put(kFile, text);
    }
    ConversationStore store(fx.clock);
    EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{"BIG"}));
    const auto state = store.conversationState(std::string("BIG"));
    ASSERT_EQ(state.entries.size(), kEntries);
    EXPECT_EQ(state.entries.back().toolCallID, "call_10499");
    EXPECT_GT(state.entries.back().resultJSON->size(), 13u * 1024);
    EXPECT_TRUE(fx.archives(kFile).empty());
}

// Text that stands for far more memory than its size (a list of millions of tiny values) costs the
// store no more than a few times its own size: it is read within a budget, found unreadable, kept
// aside once, and the history starts empty, never crashing the start.
TEST(ConversationStoreSize, AFileOfTinyValuesCostsMemoryInProportionToItsSizeAndIsKeptAsideOnce) {
    constexpr std::size_t kBytes = std::size_t{16} << 20;
    auto repeated = [](std::string head, const std::string& item, std::string tail) {
        std::string out = std::move(head);
        out.reserve(kBytes + 64);
        while (out.size() < kBytes) out += item;
        out.pop_back();  // the last separator
        return out + tail;
    };
    struct Case {
        std::string name, text;
    };
    const std::vector<Case> cases = {
        {"numbers as entries", repeated(R"({"threads":[{"entries":[)", "0,", "]}]}")},
        {"empty objects", repeated("[", "{},", "]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fx;
        fx.put(kFile, c.text);
        ConversationStore store(fx.clock);
        std::optional<std::set<std::string>> ids{std::set<std::string>{}};
        const auto growth = peakGrowthBytes([&] { ids = store.allThreadIDs(); });
        EXPECT_FALSE(ids) << "unreadable, not an empty thread list";
        if (!testing::kUnderSanitizer) {
            EXPECT_LT(growth, static_cast<std::int64_t>(6 * c.text.size() + (std::size_t{16} << 20)))
                << growth;
        }
        EXPECT_FALSE(store.allThreadIDs());
        EXPECT_TRUE(store.conversationState(std::nullopt).threads.empty());
        if (c.name == "numbers as entries") {
            // A thread of this layout that does not decode is carried as it is, never set aside.
            EXPECT_TRUE(fx.archives(kFile).empty());
            const auto thread = c.text.substr(12, c.text.size() - 14);
            ASSERT_EQ(thread.substr(0, 12), R"({"entries":[)");
            EXPECT_NE(fx.contents(kFile).find(thread), std::string::npos);
        } else {
            ASSERT_EQ(fx.archives(kFile).size(), 1u);
            EXPECT_EQ(fx.contents(fx.archives(kFile)[0]), c.text);
        }
    }
    // The reads and what was kept aside are checked in every build; the memory they cost is not
    // measured under a sanitizer.
    if (testing::kUnderSanitizer) GTEST_SKIP() << testing::kSanitizerMemoryNote;
}

// When the memory to read the file is not there, the store does not bring the application down: the
// file stays as it is, and reads whole once memory is back.
TEST(ConversationStoreSize, RunningOutOfMemoryWhileReadingIsCaughtAndLosesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves address space beyond any limit set here";
#else
    StoreFixture fx;
    const auto text = storeOfToolCalls(3000, 32 * 1024);  // about 100 MB
    fx.put(kFile, text);
    ConversationStore store(fx.clock);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &original), 0);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(statusKilobytes("VmSize") * 1024 + (std::int64_t{48} << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    const auto starved = store.allThreadIDs();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &original), 0);
    EXPECT_FALSE(starved);
    EXPECT_TRUE(fx.archives(kFile).empty()) << "running short is not damage";
    EXPECT_TRUE(readWholeFile(fx.file(kFile), std::size_t{1} << 30) == text);
    EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{"BIG"}));
    EXPECT_EQ(store.recentEntries(std::string("BIG"), 5000).size(), 3000u);
#endif
}

// One byte that is not UTF-8 in a stored text costs that character, not the history: the text reads
// with U+FFFD in its place, the original file is kept aside, and the file is saved clean at once.
TEST(ConversationStore, ABadByteInAStoredTextCostsOnlyThatCharacter) {
    StoreFixture fx;
    StoredConversationState seeded;
    seeded.threads = {threadOfThree("A", "caf\xC3\xA9"), threadOfThree("B", "fine")};
    auto text = json::dumpPretty(seeded.encode());
    const auto at = text.find("caf\xC3\xA9");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 5, "caf\xE9");  // a Latin-1 byte where UTF-8 belongs
    fx.put(kFile, text);

    ConversationStore store(fx.clock);
    const auto state = store.conversationState(std::string("A"));
    ASSERT_EQ(state.threads.size(), 2u);
    ASSERT_EQ(state.entries.size(), 3u);
    EXPECT_EQ(state.entries[0].content, "caf\xEF\xBF\xBD");
    EXPECT_EQ(state.entries[1].content, "caf\xC3\xA9");
    ASSERT_EQ(fx.archives(kFile).size(), 1u);
    EXPECT_EQ(fx.contents(fx.archives(kFile)[0]), text);
    EXPECT_TRUE(text::isValidUtf8(fx.contents(kFile)));
    EXPECT_EQ(decodeFile(fx.contents(kFile)).threads.size(), 2u);
}

// A folder where the file belongs: every write fails, the store says so, and the folder stays.
TEST(ConversationStore, AFolderInPlaceOfTheFileIsReportedAsSavesFailing) {
    StoreFixture fx;
    std::filesystem::create_directories(fx.file(kFile) / "inside");
    ConversationStore store(fx.clock);
    store.createThread(std::nullopt);
    ASSERT_TRUE(store.saveFailure());
    EXPECT_NE(store.saveFailure()->find("Is a directory"), std::string::npos) << *store.saveFailure();
    EXPECT_TRUE(std::filesystem::is_directory(fx.file(kFile) / "inside"));
    EXPECT_TRUE(fx.archives(kFile).empty());

    std::filesystem::remove_all(fx.file(kFile));
    store.createThread(std::nullopt);
    EXPECT_FALSE(store.saveFailure());
}

// Another program edits the file in place, keeping its size, and sets its modification time back:
// the change time still tells, and the edit is read, not overwritten.
TEST(ConversationStore, AnEditInPlaceWithItsModificationTimeSetBackIsSeen) {
    StoreFixture fx;
    ConversationStore store(fx.clock);
    const auto id = store.createThread(std::nullopt).currentThreadID;
    store.append(ConversationRole::user, "first", id);
    const auto path = fx.file(kFile);
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    awaitNextFileTimeTick(fx, written.st_ctim);

    auto text = fx.contents(kFile);
    const auto at = text.find("\"first\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "\"fixst\"");
    rewriteInPlace(path, text);
    const timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    store.append(ConversationRole::assistant, "second", id);
    const auto stored = decodeFile(fx.contents(kFile));
    ASSERT_EQ(stored.threads.size(), 1u);
    ASSERT_EQ(stored.threads[0].entries.size(), 2u);
    EXPECT_EQ(stored.threads[0].entries[0].content, "fixst");
    EXPECT_EQ(stored.threads[0].entries[1].content, "second");
}

// A store of one thread "A" holding `entries` of the shortest kind, written compactly: the most
// entries a file of its size can hold.
std::string storeOfShortEntries(std::size_t entries, std::size_t titleBytes = 5) {
    StoredConversationState state;
    StoredConversationThread t;
    t.threadID = "A";
    t.title = std::string(titleBytes, 't');
    t.createdAt = t.updatedAt = "2026-01-01T00:00:00.000Z";
    state.threads.push_back(std::move(t));
    auto document = state.encode();
    ConversationEntry entry;
    entry.timestamp = "2026-01-01T00:00:00.000Z";
    const auto one = entry.encode();
    auto& list = document["threads"][0]["entries"];
    for (std::size_t i = 0; i < entries; ++i) list.push_back(one);
    return document.dump();
}

// Running short of memory is not damage: the file stays byte for byte, nothing is set aside, no
// write goes through while reads fail, the user sees that chats cannot be saved now, and the next
// read that succeeds brings everything back. The copy of every entry for the chat window is made
// under the same guard.
TEST(ConversationStoreSize, AShortageOfMemoryLeavesTheFileAsItIsAndWritesWaitForARead) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    StoreFixture fx;
    constexpr std::size_t kEntries = 20000;
    // A title longer than what may be allocated at once: the reading itself fails.
    const auto compact = storeOfShortEntries(kEntries, std::size_t{256} << 10);
    fx.put(kFile, compact);
    ConversationStore store(fx.clock);
    {
        testing::FailLargeAllocations shortage(std::size_t{128} << 10);
        EXPECT_TRUE(store.conversationState(std::string("A")).entries.empty());
        store.append(ConversationRole::user, "typed while short", std::string("A"));
        store.createThread(std::nullopt);
        EXPECT_FALSE(store.allThreadIDs());
        ASSERT_TRUE(store.saveFailure()) << "the user is shown that chats cannot be saved now";
    }
    EXPECT_TRUE(fx.contents(kFile) == compact) << "not one byte changed";
    EXPECT_TRUE(fx.archives(kFile).empty());

    // The file reads, but the copy of its entries for the window does not fit.
    const auto pretty = json::dumpPretty(*json::parse(compact));
    fx.put(kFile, pretty);
    {
        testing::FailLargeAllocations shortage(std::size_t{2} << 20);
        EXPECT_TRUE(store.conversationState(std::string("A")).entries.empty());
        EXPECT_TRUE(store.saveFailure());
    }
    EXPECT_TRUE(fx.contents(kFile) == pretty);

    // Memory is back: everything reads, and saving works again.
    EXPECT_EQ(store.conversationState(std::string("A")).entries.size(), kEntries);
    EXPECT_FALSE(store.saveFailure());
    store.append(ConversationRole::user, "after", std::string("A"));
    EXPECT_EQ(store.recentEntries(std::string("A"), 1).at(0).content, "after");
    EXPECT_EQ(store.conversationState(std::string("A")).entries.size(), kEntries + 1);
}

// A valid store of the shortest entries, the most a file of its size can hold, costs the chat window's
// state read at most eight times the file's size.
TEST(ConversationStoreSize, AStoreOfManyShortEntriesReadsWithinEightTimesItsSize) {
    if (testing::kUnderSanitizer) GTEST_SKIP() << testing::kSanitizerMemoryNote;
    StoreFixture fx;
    constexpr std::size_t kEntries = 250000;
    std::size_t size = 0;
    {
        const auto text = storeOfShortEntries(kEntries);
        size = text.size();
        fx.put(kFile, text);
    }
    ConversationStore store(fx.clock);
    std::size_t read = 0;
    const auto growth =
        peakGrowthBytes([&] { read = store.conversationState(std::string("A")).entries.size(); });
    EXPECT_EQ(read, kEntries);
    EXPECT_LE(growth, static_cast<std::int64_t>(8 * size)) << growth << " bytes for a file of " << size;
}

}  // namespace
}  // namespace velmora
