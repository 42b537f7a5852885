#include "conversation/StoreFile.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/ProjectDataStore.hpp"
#include "conversation/StoreTesting.hpp"

namespace velmora {
namespace {

// Two large documents of different length, so that a torn file can be neither of them.
json::Json document(char fill, std::size_t entries) {
    json::Json list = json::Json::array();
    for (std::size_t i = 0; i < entries; ++i)
        list.push_back({{"content", std::string(16 * 1024, fill)}, {"n", i}});
    return {{"threads", list}};
}

TEST(StoreFile, AWriterKilledMidWriteLeavesTheOldFileOrTheNewOneNeverATornOne) {
    testing::StoreFixture fx;
    StoreFile file("conversation.json", "ConversationStore", fx.clock);
    const auto a = document('a', 256);
    const auto b = document('b', 300);
    const auto textA = json::dumpPretty(a);
    const auto textB = json::dumpPretty(b);
    ASSERT_TRUE(file.write(a));

    for (int round = 0; round < 6; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            StoreFile writer("conversation.json", "ConversationStore", fx.clock);
            for (unsigned n = 0;; ++n) {
                if (!writer.write(n % 2 ? a : b)) ::_exit(1);
                char tick = 1;
                if (::write(fds[1], &tick, 1) != 1) ::_exit(1);
            }
        }
        ::close(fds[1]);
        // After a few finished writes the child is already inside its next one.
        for (int ticks = 0; ticks < 2 + round;) {
            char tick = 0;
            auto n = ::read(fds[0], &tick, 1);
            ASSERT_GT(n, 0) << "the writer stopped on its own";
            ticks += static_cast<int>(n);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto now = fx.contents("conversation.json");
        EXPECT_TRUE(now == textA || now == textB) << "round " << round << ": " << now.size() << " bytes";
    }
}

TEST(StoreFile, RefusesToReplaceContentWhoseCopyFailedUntilItReadsAgain) {
    testing::StoreFixture fx;
    StoreFile file("memories.json", "MemoryStore", fx.clock, &testing::failingArchiver);
    fx.put("memories.json", "[oops");
    auto contents = file.read();
    EXPECT_FALSE(contents.document);
    file.reject(contents);
    EXPECT_FALSE(file.write(json::Json::array()));
    EXPECT_EQ(fx.contents("memories.json"), "[oops");

    fx.put("memories.json", "[]");
    EXPECT_TRUE(file.read().document);
    EXPECT_TRUE(file.write(json::Json::array({1})));
    EXPECT_EQ(fx.contents("memories.json"), "[\n  1\n]");
}

// A FIFO or a link to a device in place of a store's file holds nothing of the user's: the read gives
// up at once as unreadable, nothing is copied aside from it, and the next save puts a real file there.
TEST(StoreFile, AFifoOrADeviceInPlaceOfTheFileIsUnreadableNotArchivedAndThenReplaced) {
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> cases{
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const auto& [what, make] : cases) {
        testing::StoreFixture fx;
        make(fx.file("conversation.json"));
        StoreFile file("conversation.json", "ConversationStore", fx.clock);
        auto contents = file.read();
        EXPECT_EQ(contents.status, StoreFile::Contents::Status::Unreadable) << what;
        EXPECT_TRUE(fx.archives("conversation.json").empty()) << what;
        EXPECT_TRUE(file.write(json::Json::array({1}))) << what;
        EXPECT_EQ(fx.contents("conversation.json"), "[\n  1\n]") << what;
    }
}

// Beyond its cap a file is not read, and is kept aside (once, however often it is read) as a second
// link to the very same file rather than a copy of it; the store may then replace it.
TEST(StoreFile, AFileOverItsCapIsLinkedAsideUnreadNotCopiedAndThenReplaced) {
    testing::StoreFixture fx;
    const std::string big = std::string(8192, ' ') + "{}";
    fx.put("memory.json", big);
    struct stat original {};
    ASSERT_EQ(::stat(fx.file("memory.json").c_str(), &original), 0);
    StoreFile file("memory.json", "MemoryStore", fx.clock, &AppPaths::archiveCorruptFile, 4096);
    EXPECT_EQ(file.read().status, StoreFile::Contents::Status::Unreadable);
    // Read again and again, the same file is kept aside once.
    EXPECT_EQ(file.read().status, StoreFile::Contents::Status::Unreadable);
    EXPECT_EQ(file.read().status, StoreFile::Contents::Status::Unreadable);
    const auto archives = fx.archives("memory.json");
    ASSERT_EQ(archives.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::stat(fx.file(archives[0]).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, original.st_ino);
    EXPECT_TRUE(file.write(json::Json::array({1})));
    EXPECT_EQ(fx.contents("memory.json"), "[\n  1\n]");
    EXPECT_EQ(fx.contents(archives[0]), big);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Appends to the file at its path before delegating to the real copy: another program that keeps
// writing to a damaged file while it is kept aside.
AppPaths::ArchiveResult archiverAfterGrowth(const std::filesystem::path& file, int descriptor,
                                            std::uint64_t bytesRead, const std::string& context,
                                            Clock::WallTime now) {
    {
        std::ofstream grow(file, std::ios::app | std::ios::binary);
        grow << std::string(64 * 1024, 'g');
    }
    return AppPaths::archiveCorruptFile(file, descriptor, bytesRead, context, now);
}

// The copy kept aside holds the bytes the store read and judged, however the file has grown since.
TEST(StoreFile, DamagedContentIsKeptAsideAsItWasReadNotAsTheFileHasGrownSince) {
    testing::StoreFixture fx;
    const std::string damaged = "{\"broken\": " + std::string(4096, 'x');
    fx.put("memories.json", damaged);
    StoreFile file("memories.json", "MemoryStore", fx.clock, &archiverAfterGrowth);
    const auto contents = file.read();
    ASSERT_EQ(contents.status, StoreFile::Contents::Status::Read);
    ASSERT_FALSE(contents.document);
    file.reject(contents);
    ASSERT_EQ(fx.archives("memories.json").size(), 1u);
    EXPECT_EQ(fx.contents(fx.archives("memories.json")[0]), damaged);
    EXPECT_GT(fx.contents("memories.json").size(), damaged.size());
}

// A memories or project-data file with a byte that is not UTF-8 reads with that character replaced;
// the original is kept aside once and the clean content saved at once, so that later starts
// neither keep it aside again nor read it repaired.
TEST(StoreFile, AFileReadWithABadByteReplacedIsKeptAsideOnceAndSavedClean) {
    struct Case {
        std::string name;
        std::string text;
        std::function<std::size_t(const Clock&)> read;  // a start of the store: what it finds
    };
    const std::vector<Case> cases = {
        {"memories.json",
         "[{\"createdAt\":\"2026-01-01T00:00:00.000Z\",\"id\":\"abcdef\",\"note\":\"caf\xE9\",\"scope\":"
         "\"master\"}]",
         [](const Clock& clock) { return MemoryStore(clock).all().size(); }},
        {"project-data.json",
         "{\"Song\":{\"sections\":[{\"colorIndex\":1,\"endBar\":9,\"name\":\"Chor\xE9\",\"startBar\":1}],"
         "\"trackDescriptions\":{}}}",
         [](const Clock& clock) { return ProjectDataStore(clock).load("Song") ? std::size_t{1} : 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StoreFixture fx;
        fx.put(c.name, c.text);
        for (int start = 0; start < 3; ++start) EXPECT_EQ(c.read(fx.clock), 1u) << start;
        ASSERT_EQ(fx.archives(c.name).size(), 1u) << "one copy, not one per start";
        EXPECT_EQ(fx.contents(fx.archives(c.name)[0]), c.text);
        const auto now = fx.contents(c.name);
        EXPECT_TRUE(text::isValidUtf8(now));
        EXPECT_NE(now.find("\xEF\xBF\xBD"), std::string::npos) << now;
    }
}

}  // namespace
}  // namespace velmora
