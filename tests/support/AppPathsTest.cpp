#include "support/AppPaths.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/AtomicFile.hpp"
#include "base/Time.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

// Records which files are flushed to disk: this program's own fsync stands in front of the C
// library's and passes every call on.
namespace {
std::mutex syncedMutex;
std::vector<std::filesystem::path> syncedFiles;
}  // namespace

extern "C" int fsync(int fd) {
    char target[4096];
    auto n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::lock_guard lock(syncedMutex);
        syncedFiles.emplace_back(std::string(target, static_cast<std::size_t>(n)));
    }
    using Fsync = int (*)(int);
    static auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

// While set, every read of this file (canonical path) that returns bytes first appends one more
// mebibyte to it, up to `kGrowthReads` times: another program that keeps writing to a file while
// it is copied, met at the same point in every run.
namespace {
std::atomic<bool> growOnRead{false};
std::string growingFile;
std::atomic<int> grownReads{0};
constexpr int kGrowthReads = 8;
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    const auto n = real(fd, buf, count);
    if (n > 0 && growOnRead.load() && grownReads.load() < kGrowthReads) {
        char target[4096];
        auto len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == growingFile) {
            static const std::string mebibyte(std::size_t{1} << 20, 'g');
            const int out = ::open(growingFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (out >= 0) {
                if (::write(out, mebibyte.data(), mebibyte.size()) == static_cast<ssize_t>(mebibyte.size()))
                    ++grownReads;
                ::close(out);
            }
        }
    }
    return n;
}

namespace velmora {
namespace {

namespace fs = std::filesystem;

bool wasSynced(const fs::path& file) {
    std::lock_guard lock(syncedMutex);
    auto wanted = fs::weakly_canonical(file);
    for (const auto& synced : syncedFiles)
        if (synced == wanted) return true;
    return false;
}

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

// A damaged file that another program keeps growing is kept aside as it was when the copy began: the
// copy is not drawn along behind the growth.
TEST(AppPaths, ArchiveCopiesNoMoreThanTheFileHeldWhenItWasOpened) {
    testing::ScopedSupportDir dir;
    const auto file = AppPaths::appSupportDirectory() / "conversation.json";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string chunk(std::size_t{1} << 20, 'g');
        for (int i = 0; i < 16; ++i) out << chunk;
    }
    const auto before = fs::file_size(file);
    growingFile = fs::weakly_canonical(file).string();
    grownReads = 0;
    growOnRead = true;
    const auto kept = AppPaths::archiveCorruptFile(file, "ConversationStore", Clock::WallTime{});
    growOnRead = false;
    ASSERT_EQ(kept.outcome, AppPaths::ArchiveResult::Outcome::Archived);
    // The file grew while it was read for the copy; the copy stopped where it stood when opened.
    ASSERT_EQ(grownReads.load(), kGrowthReads);
    EXPECT_EQ(fs::file_size(file), before + (std::uintmax_t{kGrowthReads} << 20));
    EXPECT_EQ(fs::file_size(kept.archive), before);
}

TEST(AppPaths, ArchiveOfMissingFileDoesNothingAndFailureForbidsReplacing) {
    testing::ScopedSupportDir dir;
    testing::ScopedCapturingLog log;
    auto root = AppPaths::appSupportDirectory();
    const auto when = std::chrono::system_clock::now();
    auto none = AppPaths::archiveCorruptFile(root / "absent.json", "X", when);
    EXPECT_EQ(none.outcome, AppPaths::ArchiveResult::Outcome::NoFile);
    EXPECT_TRUE(none.safeToReplace());
    EXPECT_TRUE(log->lines().empty());

    // A path that cannot be copied (here a folder standing where the file should be) fails the copy.
    auto file = root / "conversation.json";
    fs::create_directories(file / "inner");
    auto failed = AppPaths::archiveCorruptFile(file, "ConversationStore", when);
    EXPECT_EQ(failed.outcome, AppPaths::ArchiveResult::Outcome::Failed);
    EXPECT_FALSE(failed.safeToReplace());
    EXPECT_TRUE(log->contains("[ConversationStore] Could not preserve corrupt file"));

    // A path whose presence cannot be checked (a loop of links) is not "no file": the caller must
    // not replace what might be there.
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");
    auto unknown = AppPaths::archiveCorruptFile(root / "loop-a", "Defaults", when);
    EXPECT_EQ(unknown.outcome, AppPaths::ArchiveResult::Outcome::Failed);
    EXPECT_FALSE(unknown.safeToReplace());
}

TEST(AppPaths, ArchiveCopyIsOnDiskBeforeTheCallerReplacesTheOriginal) {
    testing::ScopedSupportDir dir;
    testing::ScopedCapturingLog log;
    auto file = AppPaths::appSupportDirectory() / "conversation.json";
    ASSERT_TRUE(writeFileAtomically(file, std::string(200 * 1024, 'x')));
    auto result = AppPaths::archiveCorruptFile(file, "ConversationStore", std::chrono::system_clock::now());
    ASSERT_EQ(result.outcome, AppPaths::ArchiveResult::Outcome::Archived);
    EXPECT_TRUE(wasSynced(result.archive));
    EXPECT_EQ(readWholeFile(result.archive)->size(), 200u * 1024u);
    EXPECT_EQ(fs::status(result.archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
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

TEST(AtomicFile, NextWriteRemovesOnlyItsOwnLeftoverTemporaries) {
    testing::TempDir dir;
    auto file = dir.path() / "memories.json";
    // Planted as a killed writer leaves them: before this run's first write into the folder.
    auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
    // What a writer killed before its rename leaves, and names that only look alike.
    const std::vector<std::string> leftovers = {".memories.json.tmp-Ab3xZ9", ".memories.json.tmp-000000"};
    const std::vector<std::string> others = {".memories.json.tmp-Ab3xZ",  ".memories.json.tmp-Ab3xZ90",
                                             "memories.json.tmp-Ab3xZ9",  ".other.json.tmp-Ab3xZ9",
                                             ".memories.json.tmp-Ab3x.9", ".memories.jsonX.tmp-Ab3xZ9"};
    for (const auto& name : leftovers) touch(name);
    for (const auto& name : others) touch(name);
    fs::create_directory(dir.path() / ".memories.json.tmp-Folder");

    ASSERT_TRUE(writeFileAtomically(file, "{}"));
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ".memories.json.tmp-Folder"));
    EXPECT_EQ(*readWholeFile(file), "{}");
}

}  // namespace
}  // namespace velmora
