#include "support/AppPaths.hpp"

#include <sys/stat.h>
#include <fstream>

#include <gtest/gtest.h>

#include "base/AtomicFile.hpp"
#include "base/Time.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(AppPaths, SupportFolderIsCreatedOwnerOnlyAndEmptySubpathIsTheFolderItself) {
    testing::ScopedSupportDir dir;
    auto root = AppPaths::appSupportDirectory();
    EXPECT_EQ(root, dir.path() / "Velmora");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(AppPaths::appSupportDirectory(std::string()), root);

    auto nested = AppPaths::appSupportDirectory(std::string("artifacts/thread-1"));
    EXPECT_EQ(nested, root / "artifacts" / "thread-1");
    EXPECT_TRUE(fs::is_directory(nested));
}

TEST(AppPaths, XdgDataHomeIsUsedWhenNoOverrideIsSet) {
    testing::TempDir xdg;
    const char* before = std::getenv(AppPaths::kSupportDirEnv);
    std::string saved = before ? before : "";
    ::unsetenv(AppPaths::kSupportDirEnv);
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    EXPECT_EQ(AppPaths::appSupportDirectory(), xdg.path() / "Velmora");
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (before) ::setenv(AppPaths::kSupportDirEnv, saved.c_str(), 1);
}

TEST(AppPaths, ArchiveKeepsWholeNameAndIsUniqueWhenRepeatedWithinOneSecond) {
    testing::ScopedSupportDir dir;
    testing::ScopedCapturingLog log;
    auto file = AppPaths::appSupportDirectory() / "memories.json";
    ASSERT_TRUE(writeFileAtomically(file, "{broken"));
    auto when = *timefmt::parseIso8601("2025-03-01T14:05:09Z");

    auto first = AppPaths::archiveCorruptFile(file, "MemoryStore", when);
    ASSERT_EQ(first.outcome, AppPaths::ArchiveResult::Outcome::Archived);
    EXPECT_EQ(first.archive.filename(), "memories.json.corrupt-2025-03-01T14-05-09Z.bak");
    EXPECT_TRUE(log->contains("[MemoryStore] Preserved corrupt file: " + first.archive.string()));

    auto second = AppPaths::archiveCorruptFile(file, "MemoryStore", when);
    ASSERT_EQ(second.outcome, AppPaths::ArchiveResult::Outcome::Archived);
    EXPECT_EQ(second.archive.filename(), "memories.json.corrupt-2025-03-01T14-05-09Z-2.bak");
    EXPECT_EQ(*readWholeFile(first.archive), "{broken");
    EXPECT_EQ(*readWholeFile(second.archive), "{broken");
    EXPECT_TRUE(fs::exists(file)) << "the damaged file stays for its caller to replace";
}

TEST(AppPaths, ArchiveOfMissingFileDoesNothingAndFailureForbidsReplacing) {
    testing::ScopedSupportDir dir;
    testing::ScopedCapturingLog log;
    auto root = AppPaths::appSupportDirectory();
    auto none = AppPaths::archiveCorruptFile(root / "absent.json", "X");
    EXPECT_EQ(none.outcome, AppPaths::ArchiveResult::Outcome::NoFile);
    EXPECT_TRUE(none.safeToReplace());
    EXPECT_TRUE(log->lines().empty());

    // A path that cannot be copied (here a folder standing where the file should be) fails the copy.
    auto file = root / "conversation.json";
    fs::create_directories(file / "inner");
    auto failed = AppPaths::archiveCorruptFile(file, "ConversationStore");
    EXPECT_EQ(failed.outcome, AppPaths::ArchiveResult::Outcome::Failed);
    EXPECT_FALSE(failed.safeToReplace());
    EXPECT_TRUE(log->contains("[ConversationStore] Could not preserve corrupt file"));
}

TEST(AtomicFile, ReplacesContentsWithOwnerOnlyModeAndLeavesNoTemporaryFiles) {
    testing::TempDir dir;
    auto file = dir.path() / "a.json";
    ASSERT_TRUE(writeFileAtomically(file, "one"));
    ASSERT_TRUE(writeFileAtomically(file, "two"));
    EXPECT_EQ(*readWholeFile(file), "two");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(writeFileAtomically(dir.path() / "missing-folder" / "b.json", "x"));
}

}  // namespace
}  // namespace velmora
