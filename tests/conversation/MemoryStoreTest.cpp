/*
 * Checks a store that keeps notes as a JSON array in memories.json: adding, finding by scope,
 * removing, and what happens when the file is damaged or changed from outside. Each test builds a
 * StoreFixture first and hands its clock to the store. The fixture then reads or replaces the file
 * directly, so the checks cover both what the store returns and what is on disk. Results depend on
 * call order, because a test often swaps the file under a live store or opens a second store on
 * what the first one left.
 */
#include "conversation/MemoryStore.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "conversation/StoreTesting.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::StoreFixture;

TEST(MemoryStore, AddsTrimmedNotesWithShortHexIdsAndFindsThemByScope) {
    StoreFixture fx;
    MemoryStore store(fx.clock);
    auto first = store.add("master", "\n\n  Likes subtle moves \n\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->note, "Likes subtle moves");
    // The time comes from the fixture's clock, which is why an exact string can be expected here.
    EXPECT_EQ(first->createdAt, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(first->id.size(), 6u);
    EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Parsing the file straight after the add shows that the note is on disk by the time add
    // returns, with no separate save step.
    auto file = json::parse(fx.contents("memories.json"));
    ASSERT_TRUE(file && file->is_array());
    EXPECT_EQ(file->size(), 1u);

    store.add("song:Summer Song", "Chorus at bar 33");
    store.add("track:Kick@Summer Song", "Enters at bar 9");
    store.add("plugin:ChromaVerb ", "trailing blank in the scope");
    EXPECT_EQ(store.masterMemories().size(), 1u);
    // Song and track names match regardless of case: "SUMMER song" finds the note stored under
    // "song:Summer Song".
    EXPECT_EQ(store.songMemories("SUMMER song").size(), 1u);
    EXPECT_EQ(store.trackMemories("kick", "summer song").size(), 1u);
    EXPECT_TRUE(store.trackMemories("Chorus", "Summer Song").empty());
    EXPECT_TRUE(store.pluginMemories("ChromaVerb").empty()) << "scopes are compared whole";
    EXPECT_EQ(store.all().size(), 4u);
}

TEST(MemoryStore, ClashingIdsAreDrawnAgainAndRemoveTakesTheFirstExactMatch) {
    StoreFixture fx;
    std::vector<std::string> uuids = {"ABCDEF12-0000", "abcdef99-1111", "12345678-2222"};
    std::size_t next = 0;
    // An id is the first six characters of the drawn uuid in lower case, so "ABCDEF12-0000" gives
    // abcdef. The second add draws "abcdef99-1111", which gives abcdef again, and moves on to
    // "12345678-2222". The modulo keeps the index in range however many draws are made.
    MemoryStore store(fx.clock, [&] { return uuids[next++ % uuids.size()]; });
    auto a = store.add("master", "one");
    auto b = store.add("master", "two");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, "abcdef");
    EXPECT_EQ(b->id, "123456") << "the clash with abcdef is drawn again";

    // Two stored memories that share an id (written by an older version): only the first goes.
    fx.put("memories.json", R"([{"id":"aaaaaa","scope":"master","note":"x","createdAt":"t"},
                               {"id":"aaaaaa","scope":"master","note":"y","createdAt":"t"}])");
    EXPECT_FALSE(store.remove("AAAAAA")) << "ids are compared exactly";
    auto removed = store.remove("aaaaaa");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->note, "x");
    ASSERT_EQ(store.all().size(), 1u);
    EXPECT_EQ(store.all()[0].note, "y");
    // A remove that matches nothing must leave the file byte for byte as it was.
    auto before = fx.contents("memories.json");
    EXPECT_FALSE(store.remove("bbbbbb"));
    EXPECT_EQ(fx.contents("memories.json"), before);
}

TEST(MemoryStore, AFailedWriteIsReportedAndADamagedFileIsKeptAside) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    {
        // With an archiver that fails, no copy of the damaged file can be made. The add must then
        // refuse, since writing would destroy the only copy of that content.
        MemoryStore store(fx.clock, {}, &testing::failingArchiver);
        fx.put("memories.json", "{not a list");
        EXPECT_FALSE(store.add("master", "lost?")) << "not stored, so not reported as stored";
        EXPECT_EQ(fx.contents("memories.json"), "{not a list");
    }
    MemoryStore store(fx.clock);
    EXPECT_TRUE(store.all().empty());
    // The repeated read matters: the damaged file is still in place, yet it must not be archived a
    // second time.
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(fx.archives("memories.json").size(), 1u);
    EXPECT_EQ(fx.contents("memories.json"), "{not a list") << "reads leave it in place";
    EXPECT_TRUE(log->contains("[MemoryStore] decode failed:"));
    ASSERT_TRUE(store.add("master", "fresh"));
    EXPECT_EQ(store.all().size(), 1u);
}

// A list of notes that a separator breaks cannot be taken apart: it is kept aside whole in one copy
// and reads as no notes, the next add writes only its own, and the user is told once where the copy
// that holds their notes is.
TEST(MemoryStore, AFileSetAsideWholeIsToldOnceNamingTheCopyThatHoldsTheNotes) {
    StoreFixture fx;
    // The object inside is well formed; the comma before the closing bracket is what makes the
    // whole array invalid JSON.
    const std::string damaged =
        R"([{"createdAt":"2026-01-01T00:00:00.000Z","id":"aaaaaa","note":"dry vocal","scope":"master"},])";
    fx.put("memories.json", damaged);
    MemoryStore store(fx.clock);
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(store.all().empty());
    const auto copies = fx.archives("memories.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fx.contents(copies[0]), damaged);
    // Taking the notice also clears it, and the later add must not raise it again.
    EXPECT_EQ(
        store.takeUnreadableNotice(),
        "The saved memories could not be read by this version of Velmora. They are kept in a copy of the "
        "memories file: " +
            fx.file(copies[0]).string());
    EXPECT_FALSE(store.takeUnreadableNotice()) << "told once";
    ASSERT_TRUE(store.add("master", "bright snare"));
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_FALSE(store.takeUnreadableNotice());
}

// A note this version cannot read (a missing field, a key given twice) costs only itself: it is not
// shown, stays in its place through every add and remove, and is logged once; nothing is set aside.
TEST(MemoryStore, ANoteThatDoesNotDecodeCostsOnlyItself) {
    StoreFixture fx;
    testing::ScopedCapturingLog log;
    // Both strings are searched for verbatim in the saved file later, so unreadable entries must
    // be written back with their text unchanged, even the repeated key.
    const std::string noScope = R"({"createdAt":"2026-01-01T00:00:00.000Z","id":"bbbbbb","note":"kept"})";
    const std::string twice = R"({"createdAt":"x","id":"cccccc","note":"one","note":"two","scope":"master"})";
    auto good = [](const std::string& id) {
        return R"({"createdAt":"2026-01-01T00:00:00.000Z","id":")" + id + R"(","note":"n","scope":"master"})";
    };
    // The file starts with a UTF-8 byte order mark, which must not stop the list from being read.
    // Only aaaaaa and dddddd decode, hence the count of two.
    fx.put("memories.json",
           "\xEF\xBB\xBF[" + good("aaaaaa") + "," + noScope + "," + twice + "," + good("dddddd") + "]");
    MemoryStore store(fx.clock);
    ASSERT_EQ(store.all().size(), 2u);
    ASSERT_TRUE(store.add("master", "new"));
    ASSERT_TRUE(store.remove("aaaaaa"));
    const auto saved = fx.contents("memories.json");
    const auto atNoScope = saved.find(noScope), atTwice = saved.find(twice);
    ASSERT_NE(atNoScope, std::string::npos) << saved;
    ASSERT_NE(atTwice, std::string::npos) << saved;
    EXPECT_LT(atNoScope, atTwice);
    EXPECT_LT(atTwice, saved.find("dddddd")) << "kept in its place";
    EXPECT_TRUE(fx.archives("memories.json").empty());
    const auto lines = log->lines();
    // The store has read the file several times by now, so a count of one shows that the message
    // is not repeated on each read.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("notes this version cannot read") != std::string::npos;
                            }),
              1);

    // A second store has only the file to go on. With aaaaaa removed and the two unreadable
    // entries skipped, dddddd comes first and the added note last.
    MemoryStore next(fx.clock);
    const auto all = next.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "dddddd");
    EXPECT_EQ(all[1].note, "new");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(MemoryStore, AFileChangedElsewhereIsReadAgainNotOverwritten) {
    StoreFixture fx;
    MemoryStore store(fx.clock);
    ASSERT_TRUE(store.add("master", "ours"));
    auto file = json::parse(fx.contents("memories.json"));
    ASSERT_TRUE(file);
    // The entry is appended behind the store's back, after it has already written its own note.
    file->push_back(Memory{"abcdef", "master", "theirs", "2026-01-01T00:00:00Z"}.encode());
    fx.put("memories.json", json::dumpPretty(*file));
    ASSERT_TRUE(store.add("master", "ours again"));
    std::vector<std::string> notes;
    for (const auto& m : store.all()) notes.push_back(m.note);
    // The order proves the merge: the second add read the changed file and appended to it. Writing
    // from a remembered list would have lost "theirs".
    EXPECT_EQ(notes, (std::vector<std::string>{"ours", "theirs", "ours again"}));
}

}  // namespace
}  // namespace velmora
