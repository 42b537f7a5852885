#include "base/AtomicFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>

#include <gtest/gtest.h>

#include "testing/AllocationFailure.hpp"
#include "testing/ProcessResources.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Only a regular file within the cap is read; whatever else sits at the path is unreadable at once,
// without waiting for a FIFO's writer or streaming a device's endless bytes.
TEST(ReadWholeFile, ReadsOnlyARegularFileWithinItsCap) {
    testing::TempDir dir;
    const fs::path regular = dir.path() / "store.json";
    ASSERT_TRUE(writeFileAtomically(regular, "{\"a\":1}"));
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        std::size_t cap;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"regular file", [&] { return regular; }, kMaxReadBytes, "{\"a\":1}"},
        {"regular file exactly at the cap", [&] { return regular; }, 7, "{\"a\":1}"},
        {"regular file above the cap", [&] { return regular; }, 6, std::nullopt},
        {"link to a regular file",
         [&] {
             fs::create_symlink(regular, dir.path() / "link.json");
             return dir.path() / "link.json";
         },
         kMaxReadBytes, "{\"a\":1}"},
        {"FIFO without a writer",
         [&] {
             const auto fifo = dir.path() / "fifo.json";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         kMaxReadBytes, std::nullopt},
        {"link to an endless device",
         [&] {
             fs::create_symlink("/dev/zero", dir.path() / "zero.json");
             return dir.path() / "zero.json";
         },
         kMaxReadBytes, std::nullopt},
        {"folder", [&] { return dir.path(); }, kMaxReadBytes, std::nullopt},
        {"nothing there", [&] { return dir.path() / "missing.json"; }, kMaxReadBytes, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readWholeFile(c.make(), c.cap), c.expected) << c.what;

    // A file far larger than the cap is refused from its size, without being read into memory.
    const fs::path sparse = dir.path() / "huge.json";
    ASSERT_TRUE(writeFileAtomically(sparse, "x"));
    fs::resize_file(sparse, kMaxReadBytes + 1);
    EXPECT_FALSE(readWholeFile(sparse));
}

// Another program may cut a file short at any time; what was read of it stays as it was read (a
// mapping of the file would fault on the next access instead).
TEST(HeldFile, KeepsTheTextReadWhenTheFileIsCutShortAfterwards) {
    testing::TempDir dir;
    const auto path = dir.path() / "store.json";
    const std::string text(1024 * 1024, 'x');
    ASSERT_TRUE(writeFileAtomically(path, text));
    const auto held = HeldFile::open(path, 4 * 1024 * 1024);
    ASSERT_TRUE(held);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(held->text().size(), text.size());
    EXPECT_EQ(held->text().back(), 'x');
    EXPECT_EQ(held->text(), text);
}

// Texts on either side of the size from which a text gets memory of its own, read from a file and
// joined from pieces: each holds exactly the bytes, and the cap holds to the byte.
TEST(HeldFile, HoldsSmallAndLargeTextsExactlyAndKeepsTheCapToTheByte) {
    testing::TempDir dir;
    const auto path = dir.path() / "store.json";
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{70'000}, std::size_t{4} << 20, std::size_t{9'000'001}}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7919 + i / 4096) % 26);
        ASSERT_TRUE(writeFileAtomically(path, text));

        const auto read = HeldFile::open(path, size);
        ASSERT_TRUE(read) << size;
        EXPECT_TRUE(read->text() == text) << size;
        if (size > 0) {
            EXPECT_FALSE(HeldFile::open(path, size - 1)) << size;
        }

        // Pieces copied from the held file and pieces from memory make the same file again.
        const auto& known = read;
        const std::string_view whole(text);
        const auto copy = path.parent_path() / "copy";
        const std::vector<FilePiece> pieces{{{}, known->descriptor(), 0, size / 3},
                                            {whole.substr(size / 3, 1)},
                                            {{},
                                             known->descriptor(),
                                             std::min<std::uint64_t>(size, size / 3 + 1),
                                             size - std::min(size, size / 3 + 1)}};
        ASSERT_TRUE(writeFileAtomically(copy, pieces)) << size;
        EXPECT_TRUE(readWholeFile(copy, size) == text) << size;
        // A file that no longer holds the range asked for fails the write, and the old copy stays.
        const std::vector<FilePiece> beyond{{{}, known->descriptor(), 0, size + 1}};
        EXPECT_FALSE(writeFileAtomically(copy, beyond)) << size;
        EXPECT_TRUE(readWholeFile(copy, size) == text) << size;
    }
    // A file that holds more than its size said when it was opened (as the kernel's own files do,
    // which state none) is read to its end, and still only within the cap.
    const auto cmdline = readWholeFile("/proc/self/cmdline");
    ASSERT_TRUE(cmdline && cmdline->size() > 4);
    const auto grown = HeldFile::open("/proc/self/cmdline", kMaxReadBytes);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->text(), *cmdline);
    EXPECT_FALSE(HeldFile::open("/proc/self/cmdline", cmdline->size() - 1));
    EXPECT_TRUE(HeldFile::open("/proc/self/cmdline", cmdline->size()));
    bool tooLarge = false;
    EXPECT_FALSE(readWholeFile("/proc/self/cmdline", cmdline->size() - 1, &tooLarge));
    EXPECT_TRUE(tooLarge) << "refused for what it held past the cap";
    EXPECT_EQ(readWholeFile("/proc/self/cmdline", cmdline->size(), &tooLarge), cmdline);
    EXPECT_FALSE(tooLarge);
}

// Memory running out at any allocation of a write or of holding a file read ends only that call: a
// write sweeping a folder with a stray temporary, a subfolder and a link in it, and a held file's
// open, fail each allocation in turn; the file stays whole (old or new text), no descriptor stays
// open, and the process goes on.
TEST(AtomicFile, AnAllocationFailingAnywhereEndsOnlyTheCall) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::TempDir dir;
    const fs::path file = dir.path() / "conversations.json";
    const std::string before(300, 'a');
    const std::string after(300, 'b');
    fs::create_directory(dir.path() / "songs");
    fs::create_symlink(file, dir.path() / "linked.json");
    const auto stray = dir.path() / ".conversations.json.tmp-Ab12Cd";
    const std::size_t failedBefore = testing::nthAllocationsFailed();
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(writeFileAtomically(file, before));
        std::ofstream(stray) << "left by a writer that was killed";
        const testing::ProcessResources open;
        const std::size_t failedSoFar = testing::nthAllocationsFailed();
        bool threw = false;
        FileResult written;
        std::shared_ptr<const HeldFile> held;
        testing::failNthAllocationOnThisThread(n);
        try {
            written = writeFileAtomically(file, after);
            held = HeldFile::open(file, kMaxReadBytes);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        testing::failNthAllocationOnThisThread(0);
        const bool failedOne = testing::nthAllocationsFailed() > failedSoFar;
        const auto text = readWholeFile(file);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == before || *text == after);
        if (!threw && written) {
            EXPECT_EQ(*text, after);
        }
        if (held) {
            EXPECT_EQ(held->text(), after);
        }
        held.reset();
        EXPECT_EQ(testing::ProcessResources().files, open.files);
        if (!failedOne) break;
    }
    EXPECT_GT(testing::nthAllocationsFailed(), failedBefore + 3);
}

// A folder of many files is listed for leftovers once, at its first write, not once per file
// written; a leftover found then is still removed by the write of its own file, however much later.
TEST(AtomicFile, AFolderIsListedForLeftoversOnceWhateverIsWrittenIntoIt) {
    testing::TempDir dir;
    const auto stray = dir.path() / ".late.json.tmp-Ab12Cd";
    std::ofstream(stray) << "left by a writer that was killed";
    const std::size_t before = foldersSweptForTemporaries();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(writeFileAtomically(dir.path() / ("drop-" + std::to_string(i) + ".png"), "image"));
    EXPECT_EQ(foldersSweptForTemporaries(), before + 1);
    EXPECT_TRUE(fs::exists(stray));  // no write of its own file yet

    ASSERT_TRUE(writeFileAtomically(dir.path() / "late.json", "{}"));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_EQ(foldersSweptForTemporaries(), before + 1);

    testing::TempDir other;
    ASSERT_TRUE(writeFileAtomically(other.path() / "a.json", "{}"));
    EXPECT_EQ(foldersSweptForTemporaries(), before + 2);
}

}  // namespace
}  // namespace velmora
