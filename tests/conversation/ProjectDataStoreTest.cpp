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

    // A file that is no map of records at all is still kept aside whole.
    fx.put("project-data.json", "[1]");
    EXPECT_FALSE(ProjectDataStore(fx.clock).load("A"));
    EXPECT_EQ(fx.archives("project-data.json").size(), 1u);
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
