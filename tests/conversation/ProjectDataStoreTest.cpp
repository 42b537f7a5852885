#include "conversation/ProjectDataStore.hpp"

#include <gtest/gtest.h>

#include "conversation/StoreTesting.hpp"

namespace velmora {
namespace {

using testing::StoreFixture;

TEST(ProjectDataStore, SavesOneProjectWithoutTouchingOthers) {
    StoreFixture fx;
    ProjectDataStore store(fx.clock);
    EXPECT_FALSE(store.load("Song"));
    EXPECT_FALSE(std::filesystem::exists(fx.file("project-data.json")));

    StoredProjectData song;
    song.sections = {{"Verse", 17, 9, 2}};  // bars in any order are kept
    song.trackDescriptions = {{"Kick", "Round"}};
    song.songEndBar = 97;
    ASSERT_TRUE(store.save("Song", song));
    ASSERT_TRUE(store.save("song", StoredProjectData{}));
    EXPECT_EQ(store.load("Song"), song) << "names are exact keys";
    EXPECT_EQ(store.load("song"), StoredProjectData{});

    auto file = json::parse(fx.contents("project-data.json"));
    ASSERT_TRUE(file);
    EXPECT_FALSE((*file)["Song"].contains("songStartBar"));
    EXPECT_EQ((*file)["song"]["sections"], json::Json::array());
    EXPECT_EQ((*file)["song"]["trackDescriptions"], json::Json::object());
}

// A record this version cannot read costs only itself: it reads as no record, comes through every
// save of another project as the bytes it was, and goes only when its own project is saved. The
// user is told once; nothing is set aside.
TEST(ProjectDataStore, ARecordThatDoesNotDecodeCostsOnlyItself) {
    StoreFixture fx;
    const std::string bad =
        R"("B":{"sections":[{"name":"x","startBar":1,"endBar":2}],"trackDescriptions":{}})";
    const std::string twice = R"("A":{"sections":[],"trackDescriptions":{"Kick":"first copy"}})";
    fx.put("project-data.json",
           "\xEF\xBB\xBF{" + twice + R"(,"A":{"sections":[],"trackDescriptions":{}},)" + bad + "}");
    ProjectDataStore store(fx.clock);
    EXPECT_EQ(store.load("A"), StoredProjectData{}) << "the last copy of a name given twice";
    EXPECT_FALSE(store.load("B"));
    EXPECT_TRUE(store.takeUnreadableNotice());
    EXPECT_FALSE(store.takeUnreadableNotice()) << "told once";
    EXPECT_TRUE(fx.archives("project-data.json").empty());

    ASSERT_TRUE(store.save("C", StoredProjectData{}));
    auto saved = fx.contents("project-data.json");
    EXPECT_NE(saved.find(bad), std::string::npos);
    EXPECT_NE(saved.find(twice), std::string::npos);
    ProjectDataStore next(fx.clock);
    EXPECT_EQ(next.load("C"), StoredProjectData{});
    EXPECT_FALSE(next.load("B"));

    StoredProjectData b;
    b.songStartBar = 5;
    ASSERT_TRUE(next.save("B", b));
    ASSERT_TRUE(next.save("A", StoredProjectData{}));
    saved = fx.contents("project-data.json");
    EXPECT_EQ(saved.find(bad), std::string::npos) << "saving the project replaces what did not read";
    EXPECT_EQ(saved.find("first copy"), std::string::npos);
    auto file = json::parse(saved);
    ASSERT_TRUE(file) << saved;
    EXPECT_EQ(file->size(), 3u);
    EXPECT_EQ(ProjectDataStore(fx.clock).load("B"), b);

    // A file that is no map of records at all is still kept aside whole (after the copies the two
    // saves above kept of the file each read).
    fx.put("project-data.json", "[1]");
    EXPECT_FALSE(ProjectDataStore(fx.clock).load("A"));
    EXPECT_EQ(fx.archives("project-data.json").size(), 3u);
}

// A save replaces what its project held that did not read (a record that does not decode, the first
// copy of its name given twice) only once the file as read is kept aside, one copy for each content;
// the user is told where that copy is. When no copy can be made, the file is not replaced.
TEST(ProjectDataStore, ASaveThatReplacesWhatDidNotReadKeepsTheFileAsReadAside) {
    StoreFixture fx;
    const std::string file = "project-data.json";
    const std::string replaced =
        "Song data of this project that this version of Velmora could not read was replaced by your change. "
        "It is kept in a copy of the project data file: ";
    StoredProjectData snare;
    snare.trackDescriptions = {{"Snare", "Crisp"}};
    const std::string noColor =
        R"({"Song A":{"sections":[{"name":"Verse","startBar":1,"endBar":8}],"trackDescriptions":{"Kick":"Deep and round"}},)"
        R"("Song B":{"sections":[],"trackDescriptions":{}}})";
    const std::string twice = R"({"Song A":{"sections":[],"trackDescriptions":{"Kick":"first copy"}},)"
                              R"("Song A":{"sections":[],"trackDescriptions":{}}})";
    for (const auto& asRead : {noColor, twice}) {
        SCOPED_TRACE(asRead);
        for (const auto& copy : fx.archives(file)) std::filesystem::remove(fx.file(copy));
        fx.put(file, asRead);
        {
            ProjectDataStore failing(fx.clock, &testing::failingArchiver);
            EXPECT_FALSE(failing.save("Song A", snare)) << "no copy, no save";
            EXPECT_EQ(fx.contents(file), asRead);
        }
        ProjectDataStore store(fx.clock);
        store.load("Song A");
        EXPECT_TRUE(store.takeUnreadableNotice());  // kept unchanged, so far
        ASSERT_TRUE(store.save("Song A", snare));
        const auto copies = fx.archives(file);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(fx.contents(copies[0]), asRead);
        EXPECT_EQ(store.takeUnreadableNotice(), replaced + fx.file(copies[0]).string());
        EXPECT_FALSE(store.takeUnreadableNotice()) << "told once";
        EXPECT_EQ(store.load("Song A"), snare);
        ASSERT_TRUE(store.save("Song A", StoredProjectData{}));
        EXPECT_EQ(fx.archives(file).size(), 1u) << "nothing more was replaced unread";
        EXPECT_FALSE(store.takeUnreadableNotice());
    }
}

TEST(ProjectDataStore, SectionsGetAFreshIdentityEachTimeTheyAreRead) {
    StoredSection stored{"Chorus", 33, 41, 1};
    auto a = SongSection::fromStored(stored);
    auto b = SongSection::fromStored(stored);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.stored(), stored);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ProjectDataStore, AFileChangedElsewhereIsReadAgainNotOverwritten) {
    StoreFixture fx;
    ProjectDataStore store(fx.clock);
    ASSERT_TRUE(store.save("A", StoredProjectData{}));
    ASSERT_TRUE(store.load("A"));
    fx.put("project-data.json", R"({"B":{"sections":[],"trackDescriptions":{}}})");
    EXPECT_FALSE(store.load("A"));
    ASSERT_TRUE(store.save("C", StoredProjectData{}));
    auto file = json::parse(fx.contents("project-data.json"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->contains("B"));
    EXPECT_TRUE(file->contains("C"));
    EXPECT_FALSE(file->contains("A"));
}

}  // namespace
}  // namespace velmora
