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

TEST(ProjectDataStore, OneBadRecordMakesTheFileUnreadableUntilTheNextSave) {
    StoreFixture fx;
    ProjectDataStore store(fx.clock);
    fx.put(
        "project-data.json",
        R"({"A":{"sections":[],"trackDescriptions":{}},"B":{"sections":[{"name":"x","startBar":1,"endBar":2}],"trackDescriptions":{}}})");
    EXPECT_FALSE(store.load("A"));
    EXPECT_EQ(fx.archives("project-data.json").size(), 1u);
    ASSERT_TRUE(store.save("C", StoredProjectData{}));
    auto file = json::parse(fx.contents("project-data.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 1u);
    EXPECT_TRUE(file->contains("C"));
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
