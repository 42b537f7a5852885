/*
 * These tests check how KeychainStore keeps named strings in one JSON file, using a temporary
 * support folder for each test. They save, remove and read through the store, then look at the
 * file's bytes and permission bits directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/AtomicFile.hpp"
#include "networking/KeychainStore.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace K = KeychainStore;
namespace fs = std::filesystem;

// Masks off the file type, leaving the nine permission bits to compare with octal values.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(KeychainStoreTest, FirstSavesCreateAnOwnerOnlyFileInAnOwnerOnlyFolder) {
    testing::ScopedSupportDir support;
    K::save("A", K::kAccessTokenKey);
    EXPECT_EQ(*readWholeFile(K::storeURL()), R"({"supabase_access_token":"A"})");
    // The second save has to merge with what the first one wrote, not replace it.
    K::save("R", K::kRefreshTokenKey);
    EXPECT_EQ(K::readAll(), (K::Contents{{K::kAccessTokenKey, "A"}, {K::kRefreshTokenKey, "R"}}));
    EXPECT_EQ(modeOf(K::storeURL()), 0600u);
    EXPECT_EQ(modeOf(K::storeURL().parent_path()), 0700u);
}

TEST(KeychainStoreTest, FolderIsMadeOwnerOnlyEvenWhenItExisted) {
    testing::ScopedSupportDir support;
    fs::path folder = K::storeURL().parent_path();
    // Opened to everyone first, so the 0700 below can only come from the save.
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    K::save("A", K::kAccessTokenKey);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(KeychainStoreTest, KeepsOtherMembersAndEmptiesUnreadableFiles) {
    testing::ScopedSupportDir support;
    ASSERT_TRUE(writeFileAtomically(K::storeURL(), R"({"other":"keep","supabase_access_token":"A"})"));
    K::remove(K::kAccessTokenKey);
    EXPECT_EQ(K::readAll(), (K::Contents{{"other", "keep"}}));
    K::remove("other");
    EXPECT_EQ(*readWholeFile(K::storeURL()), "{}");

    // One member that is not a string makes the whole file unreadable, including the valid token
    // beside it. A save then starts from nothing, so only the new entry remains.
    for (const char* damaged : {R"({"n":1,"supabase_access_token":"A"})", "not json", "[\"a\"]"}) {
        ASSERT_TRUE(writeFileAtomically(K::storeURL(), damaged));
        EXPECT_TRUE(K::readAll().empty()) << damaged;
        K::save("B", K::kRefreshTokenKey);
        EXPECT_EQ(K::readAll(), (K::Contents{{K::kRefreshTokenKey, "B"}})) << damaged;
    }
}

TEST(KeychainStoreTest, FailedWriteIsLoggedAndChangesNothing) {
    testing::ScopedSupportDir support;
    // A folder in the file's place: the replacing rename fails whoever runs the test.
    fs::create_directory(K::storeURL());
    testing::ScopedCapturingLog log;
    // The failure does not reach the caller as an exception; the log line is where it shows.
    K::save("B", K::kAccessTokenKey);
    EXPECT_TRUE(log->contains("[KeychainStore] write failed: "));
    EXPECT_TRUE(fs::is_directory(K::storeURL()));
    EXPECT_TRUE(K::readAll().empty());
}

}  // namespace
}  // namespace velmora
