#include "conversation/ArtifactStore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/Base64.hpp"
#include "base/HeldFolder.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/Text.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/StoreTesting.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Image = AgentToolOutputPayload::ImageAttachment;

fs::path artifacts() {
    return AppPaths::appSupportDirectory(std::string("artifacts"));
}

TEST(ArtifactStore, SavesDecodableImagesByPositionAndSkipsTheRest) {
    testing::StoreFixture fx;
    std::vector<Image> images = {
        {"Spectrogram \u2014 Kick", "data:image/png;base64,aGVsbG8="},
        {"Spectrogram \u2014 Snare", "no comma here"},
        {"Spectrogram \u2014 Bass (BEFORE)", "data:image/webp;base64,d29ybGQ="},
        {"Spectrogram \u2014 Vox", "data:image/jpeg;base64,aGVs\nbG8="},  // a line break is not base64
    };
    auto refs = ArtifactStore::save(images, "THREAD-1", "call_9");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].path, (artifacts() / "THREAD-1" / "call_9-0.png").string());
    EXPECT_EQ(refs[1].path, (artifacts() / "THREAD-1" / "call_9-2.jpg").string())
        << "other types are saved as jpg";
    EXPECT_EQ(refs[0].trackName, "Kick");
    EXPECT_EQ(refs[1].trackName, "Bass");
    EXPECT_EQ(refs[0].kind, "spectrogram");
    EXPECT_EQ(*readWholeFile(refs[1].path), "world");

    // The same call again replaces its files.
    ArtifactStore::save({{"x", "data:image/png;base64,YWdhaW4="}}, "THREAD-1", "call_9");
    EXPECT_EQ(*readWholeFile(refs[0].path), "again");
}

TEST(ArtifactStore, TrackNamesComeFromTheCaption) {
    struct Case {
        const char* caption;
        const char* track;
    };
    for (auto c : {Case{"  Kick drum  ", "Kick drum"}, Case{"Spectrogram \u2014  Vox (BEFORE change)", "Vox"},
                   Case{"A (BEFORE) \u2014 Pad (BEFORE x)", "Pad"},
                   Case{"Spectrogram \u2014 Lead\u2014Gtr", "Lead\u2014Gtr"}}) {
        EXPECT_EQ(ArtifactStore::trackNameFromCaption(c.caption), c.track) << c.caption;
    }
}

TEST(ArtifactStore, UnsafeIdsAreRefusedAndNothingOutsideTheFolderIsTouched) {
    testing::StoreFixture fx;
    auto outside = AppPaths::appSupportDirectory() / "conversation.json";
    fx.put("conversation.json", "keep me");
    std::vector<Image> one = {{"c", "data:image/png;base64,aGVsbG8="}};
    for (const char* bad : {"..", "../x", "a/b", "a b", ".hidden", "thread\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(ArtifactStore::save(one, bad, "call").empty());
        ArtifactStore::deleteArtifacts(bad);
    }
    // A call id only begins a file name in the thread's folder: a separator or a control character
    // is all it may not hold.
    for (const auto& bad :
         std::vector<std::string>{"../x", "a/b", "/", "call\n", std::string("call\0x", 6), "\x7f", "\t"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(ArtifactStore::save(one, "T1", bad).empty());
    }
    ArtifactStore::deleteArtifacts("..");
    EXPECT_EQ(fx.contents("conversation.json"), "keep me");
    EXPECT_FALSE(fs::exists(artifacts() / "T1"));
}

// Call ids as models and services make them: each call's images are saved under its own name.
TEST(ArtifactStore, EveryOtherCallIdSavesItsImages) {
    testing::StoreFixture fx;
    const std::vector<Image> two = {{"Spectrogram \u2014 Kick", "data:image/png;base64,aGVsbG8="},
                                    {"Spectrogram \u2014 Vox", "data:image/jpeg;base64,d29ybGQ="}};
    const std::vector<std::string> ids = {"call.1", "fc:1", "call 2", "..", ".hidden", "toolu_01 (\u00fc)"};
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const auto refs = ArtifactStore::save(two, "T1", id);
        ASSERT_EQ(refs.size(), 2u);
        EXPECT_EQ(refs[0].path, (artifacts() / "T1" / (id + "-0.png")).string());
        EXPECT_EQ(refs[1].path, (artifacts() / "T1" / (id + "-1.jpg")).string());
        EXPECT_EQ(readWholeFile(refs[1].path), "world");
        EXPECT_EQ(refs[1].trackName, "Vox");
    }
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(AppPaths::appSupportDirectory()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2 * ids.size()) << "every file lies in the thread's folder, none is shared";
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A call id too long for a file name still saves every image of its call: under the id as far as a
// name can hold it, cut between characters, and a hash of the whole id, so that a second save of the
// call replaces the first and two long ids alike in all that their names keep of them still keep
// apart. Every shorter id that does not end in hex digits keeps its own name, the eleventh image of a
// call included.
TEST(ArtifactStore, ALongCallIdSavesItsImagesUnderANameThatFits) {
    testing::StoreFixture fx;
    std::vector<Image> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back({"Spectrogram \u2014 Vox",
                          "data:image/png;base64," + encodeBase64("image " + std::to_string(i))});
    struct Case {
        std::string id;
        std::size_t ownNames;  // how many images keep the call id whole in their name
    };
    // At the edges, in bytes: 237 of one-byte characters, 79 and 80 three-byte ones (237 and 240
    // bytes), 118 and 119 two-byte ones (236 and 238 bytes).
    const Case cases[] = {
        {std::string(237, 'g'), 10},       {std::string(238, 'h'), 0},   {std::string(250, 'k'), 0},
        {std::string(300, 'm'), 0},        {repeated("\u97f3", 79), 10}, {repeated("\u97f3", 80), 0},
        {repeated("\u00e9", 118), 11},     {repeated("\u00e9", 119), 0}, {"x" + repeated("\u97f3", 90), 0},
        {"y" + repeated("\u97f3", 90), 0}, {std::string(300, 'n'), 0},   {std::string(299, 'n') + "p", 0},
    };
    std::set<fs::path> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.size());
        for (int round = 0; round < 2; ++round) {
            const auto refs = ArtifactStore::save(eleven, "T1", c.id);
            ASSERT_EQ(refs.size(), eleven.size());
            for (std::size_t n = 0; n < refs.size(); ++n) {
                const fs::path path = refs[n].path;
                const std::string name = path.filename().string();
                const std::string tail = "-" + std::to_string(n) + ".png";
                EXPECT_EQ(path.parent_path(), artifacts() / "T1");
                EXPECT_EQ(readWholeFile(path), "image " + std::to_string(n));
                EXPECT_TRUE(name.ends_with(tail)) << name;
                EXPECT_LE(name.size() + 12, 255u) << "its temporary name fits too";
                EXPECT_TRUE(text::isValidUtf8(name)) << "cut between characters";
                if (n < c.ownNames) {
                    EXPECT_EQ(name, c.id + tail);
                } else {
                    EXPECT_TRUE(c.id.starts_with(name.substr(0, name.size() - tail.size() - 16))) << name;
                }
                files.insert(path);
            }
        }
    }
    std::size_t onDisk = 0;
    for (const auto& e : fs::recursive_directory_iterator(artifacts())) onDisk += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files.size(), std::size(cases) * eleven.size()) << "the second save named the same files";
    EXPECT_EQ(onDisk, files.size());
}

// A shortened name ends in a hash; an id that ends in hex digits itself could be saved under it and
// replace the long call's images. Such ids are hashed as well (always to the same name), and every
// other id keeps its own name.
TEST(ArtifactStore, NoCallIdIsSavedUnderAnotherIdsShortenedName) {
    testing::StoreFixture fx;
    auto twelve = [](const std::string& what) {
        std::vector<Image> images;
        for (int i = 0; i < 12; ++i)
            images.push_back({"Spectrogram \u2014 Vox",
                              "data:image/png;base64," + encodeBase64(what + std::to_string(i))});
        return images;
    };
    const std::string longID(300, 'L');
    const auto longRefs = ArtifactStore::save(twelve("long "), "T1", longID);
    ASSERT_EQ(longRefs.size(), 12u);
    // The id whose own name would be the long call's first one: its cut and its hash.
    const std::string first = fs::path(longRefs[0].path).filename().string();
    const std::string lookalike = first.substr(0, first.size() - std::string("-0.png").size());
    ASSERT_EQ(lookalike.size(), 237u);
    for (int round = 0; round < 2; ++round) {
        const auto refs = ArtifactStore::save(twelve("look-alike "), "T1", lookalike);
        ASSERT_EQ(refs.size(), 12u);
        for (std::size_t n = 0; n < 12; ++n) {
            EXPECT_EQ(readWholeFile(longRefs[n].path), "long " + std::to_string(n)) << n;
            EXPECT_EQ(readWholeFile(refs[n].path), "look-alike " + std::to_string(n)) << n;
        }
    }
    std::size_t onDisk = 0;
    for (const auto& e : fs::directory_iterator(artifacts() / "T1")) onDisk += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(onDisk, 24u) << "a second save names the same files";

    const std::vector<Image> one = {{"Spectrogram \u2014 Kick", "data:image/png;base64,aGVsbG8="}};
    struct Case {
        std::string id;
        bool ownName;
    };
    const Case cases[] = {
        {"call_0123456789abcdef", false},   {"call_0123456789ABCDEF", false}, {"0123456789abcdef", false},
        {"call_123456789abcdef", true},     {"call_0123456789abcdefx", true}, {"call_0123456789abcdeg", true},
        {"toolu_01A2b3C4d5E6f7G8h9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto refs = ArtifactStore::save(one, "T2", c.id);
        ASSERT_EQ(refs.size(), 1u);
        const std::string name = fs::path(refs[0].path).filename().string();
        if (c.ownName) {
            EXPECT_EQ(name, c.id + "-0.png");
        } else {
            EXPECT_NE(name, c.id + "-0.png");
            EXPECT_EQ(name.substr(0, c.id.size()), c.id) << "the whole id, then its hash";
            EXPECT_EQ(name.size(), c.id.size() + 16 + std::string("-0.png").size());
            EXPECT_EQ(ArtifactStore::save(one, "T2", c.id)[0].path, refs[0].path);
        }
    }
}

TEST(ArtifactStore, DeleteAndPruneRemoveOnlyThreadFoldersOfGoneThreads) {
    testing::StoreFixture fx;
    std::vector<Image> one = {{"c", "data:image/png;base64,aGVsbG8="}};
    ArtifactStore::save(one, "LIVE", "c1");
    ArtifactStore::save(one, "GONE", "c1");
    ArtifactStore::save(one, "DELETED", "c1");
    writeFileAtomically(artifacts() / "loose.png", "x");

    ArtifactStore::deleteArtifacts("DELETED");
    ArtifactStore::deleteArtifacts("NEVER-HAD-ANY");
    EXPECT_FALSE(fs::exists(artifacts() / "DELETED"));

    ArtifactStore::pruneOrphanedArtifacts({"LIVE"});
    EXPECT_TRUE(fs::exists(artifacts() / "LIVE" / "c1-0.png"));
    EXPECT_FALSE(fs::exists(artifacts() / "GONE"));
    EXPECT_TRUE(fs::exists(artifacts() / "loose.png"));

    // Images of a call outside any thread lie loose in the folder; with no thread left, every thread
    // folder goes and they stay.
    const auto refs = ArtifactStore::save(one, "", "c2");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(fs::path(refs[0].path), artifacts() / "c2-0.png");
    ArtifactStore::pruneOrphanedArtifacts({});
    EXPECT_FALSE(fs::exists(artifacts() / "LIVE"));
    EXPECT_TRUE(fs::exists(artifacts() / "loose.png"));
    EXPECT_TRUE(fs::exists(artifacts() / "c2-0.png"));
}

// A run that only reads the profile (another Velmora holds it) cannot delete a chat: its images stay
// with it, and the launch prune removes none either.
TEST(ArtifactStore, ARunThatOnlyReadsTheProfileRemovesNoImage) {
    testing::StoreFixture fx;
    ConversationStore store(fx.clock);
    const auto id = store.createThread("Midnight Drive").currentThreadID;
    ASSERT_EQ(ArtifactStore::save({{"c", "data:image/png;base64,aGVsbG8="}}, id, "c1").size(), 1u);
    {
        ReadOnlyFolder readOnly(AppPaths::appSupportDirectory(), "another Velmora holds its profile");
        ArtifactStore::deleteArtifacts(id);
        store.deleteThread(id);
        ArtifactStore::pruneOrphanedArtifacts({});
    }
    EXPECT_EQ(store.allThreadIDs(), (std::set<std::string>{id}));
    EXPECT_EQ(readWholeFile(artifacts() / id / "c1-0.png"), "hello");
}

// A folder of the user's own files, which a link may lead to.
struct UserFolder {
    testing::TempDir dir;
    UserFolder() {
        for (const char* file : {"Holiday/beach.jpg", "Scans/2024/tax.pdf", "readme.txt"}) {
            fs::create_directories((dir.path() / file).parent_path());
            (void)writeFileAtomically(dir.path() / file, file);
        }
    }
    const fs::path& path() const { return dir.path(); }
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(path()))
            if (e.is_regular_file())
                out[fs::relative(e.path(), path()).string()] = readWholeFile(e.path()).value_or("");
        return out;
    }
};

TEST(ArtifactStore, NothingIsEverRemovedThroughALink) {
    std::vector<Image> one = {{"c", "data:image/png;base64,aGVsbG8="}};
    {
        SCOPED_TRACE("the artifacts folder is a link to the user's folder");
        testing::StoreFixture fx;
        UserFolder user;
        fs::create_directory_symlink(user.path(), AppPaths::appSupportDirectory() / "artifacts");
        const auto before = user.files();
        ArtifactStore::pruneOrphanedArtifacts({});
        ArtifactStore::deleteArtifacts("Holiday");
        ArtifactStore::deleteArtifacts("Scans");
        EXPECT_EQ(user.files(), before);
        EXPECT_TRUE(fs::is_symlink(AppPaths::appSupportDirectory() / "artifacts"));
    }
    {
        SCOPED_TRACE("links inside the artifacts folder");
        testing::StoreFixture fx;
        UserFolder user;
        ArtifactStore::save(one, "GONE", "c1");
        fs::create_directory_symlink(user.path() / "Holiday", artifacts() / "GONE" / "holiday");
        fs::create_directory_symlink(user.path() / "Scans", artifacts() / "DELETED");
        fs::create_directory_symlink(user.path(), artifacts() / "OLD");
        const auto before = user.files();
        ArtifactStore::deleteArtifacts("DELETED");
        ArtifactStore::pruneOrphanedArtifacts({});
        EXPECT_EQ(user.files(), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(artifacts() / "GONE"))) << "the thread folder went";
        EXPECT_FALSE(fs::exists(fs::symlink_status(artifacts() / "DELETED"))) << "removed as a link";
        EXPECT_TRUE(fs::is_symlink(artifacts() / "OLD")) << "a link is no thread folder of ours";
    }
}

// The run holds its profile; then the profile's path is made to lead to another profile of the user's
// (a copy, with some of the same threads). The threads that the launch finds live, or that the user
// deletes, are those of the other profile: no image of the held one is removed for them, and none of
// the other's.
TEST(ArtifactStore, APathThatNoLongerLeadsToTheHeldProfileRemovesNoImage) {
    testing::StoreFixture fx;
    const auto profile = AppPaths::appSupportDirectory();
    std::vector<Image> one = {{"c", "data:image/png;base64,aGVsbG8="}};
    ArtifactStore::save(one, "LIVE", "c1");
    ArtifactStore::save(one, "SHARED", "c1");
    ArtifactStore::save(one, "GONE", "c1");
    testing::TempDir other;
    for (const char* thread : {"OTHER", "SHARED"}) {
        fs::create_directories(other.path() / "artifacts" / thread);
        ASSERT_TRUE(writeFileAtomically(other.path() / "artifacts" / thread / "c1-0.png", "other"));
    }
    {
        HeldFolder held(profile, ::open(profile.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ArtifactStore::pruneOrphanedArtifacts({"LIVE", "SHARED"});
        EXPECT_FALSE(fs::exists(artifacts() / "GONE")) << "while the path leads to it, orphans go";

        const auto moved = profile.string() + ".held";
        fs::rename(profile, moved);
        fs::create_directory_symlink(other.path(), profile);
        ArtifactStore::pruneOrphanedArtifacts({"OTHER"});
        ArtifactStore::deleteArtifacts("SHARED");
        fs::remove(profile);
        fs::rename(moved, profile);
    }
    for (const char* thread : {"LIVE", "SHARED"})
        EXPECT_TRUE(fs::exists(profile / "artifacts" / thread / "c1-0.png")) << thread;
    for (const char* thread : {"OTHER", "SHARED"})
        EXPECT_TRUE(fs::exists(other.path() / "artifacts" / thread / "c1-0.png")) << thread;
}

}  // namespace
}  // namespace velmora
