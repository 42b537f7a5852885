/*
 * Drives ComposerAttachments through dropped images, clearing and the song brief, checking both
 * the outcome each call returns and what the conversation store then holds for the thread. The
 * image tests also look in the Captures folder, because a queued capture and its file have
 * separate lifetimes. Each test builds its own fixture and thread, and the file counts rely on
 * that folder starting without files.
 */
#include "ui/ComposerAttachments.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/AtomicFile.hpp"
#include "chat/ChatTesting.hpp"
#include "support/AppPaths.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct AttachmentsFixture : testing::ChatFixture {
    bool trusted = true;
    // The lambda reads trusted at each call, so a test can change it after construction. It
    // captures this, which ties attachments to this fixture object: a copy would still read the
    // first one's flag.
    ComposerAttachments attachments{{conversations, inspector, world.clock, [this] { return trusted; }}};
    std::string thread = newThread();

    // Directory order is unspecified, so callers may rely on the count, or on an element only when
    // there is exactly one.
    std::vector<fs::path> captures() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(AppPaths::appSupportDirectory("Captures")))
            out.push_back(e.path());
        return out;
    }
};

TEST(ComposerAttachments, DroppedImagesAreSavedAndQueuedOnTheirThread) {
    AttachmentsFixture f;
    // The hex escape stops at P, which is no hex digit, giving byte 0x89 and then plain text.
    // Neither payload is a complete image, so acceptance here does not depend on decoding it.
    const auto first = f.attachments.acceptDroppedImage("\x89PNG one", "png", f.thread);
    const auto second = f.attachments.acceptDroppedImage("jpeg two", "JPG", f.thread);
    EXPECT_TRUE(first.queued);
    EXPECT_TRUE(second.queued);
    EXPECT_EQ(first.statusMessage, "Attached image.");

    const auto queued = f.conversations.pendingCaptures(f.thread);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].mode, CaptureMode::display);
    ASSERT_TRUE(queued[0].filePath && queued[1].filePath);
    EXPECT_NE(*queued[0].filePath, *queued[1].filePath);
    EXPECT_EQ(readWholeFile(*queued[0].filePath), "\x89PNG one");
    const auto name = fs::path(*queued[1].filePath).filename().string();
    EXPECT_TRUE(name.starts_with("drop-") && name.ends_with(".JPG")) << name;
    // The prefix takes 5 characters, the generated part 36 and ".JPG" 4, so 45 in all; the
    // extension keeps the capitals it was given.
    EXPECT_EQ(name.size(), std::string("drop-").size() + 36 + 4);

    EXPECT_EQ(f.attachments.clearPendingCaptures(f.thread), "Removed attached image.");
    EXPECT_TRUE(f.conversations.pendingCaptures(f.thread).empty());
    EXPECT_EQ(f.captures().size(), 2u);  // the files stay
}

TEST(ComposerAttachments, ExtensionsFromOutsideCannotLeaveTheCapturesFolder) {
    struct Case {
        std::string given, cleaned;
    };
    // Dots, slashes and control characters are dropped wherever they stand, and the letters left
    // are joined. A result with nothing left becomes "png", and 16 letters are cut to the first
    // 10.
    for (const auto& c : std::vector<Case>{{"png", "png"},
                                           {"../../etc/passwd", "etcpasswd"},
                                           {"png/../../x", "pngx"},
                                           {"j\npg\x01", "jpg"},
                                           {"", "png"},
                                           {"../", "png"},
                                           {"abcdefghijklmnop", "abcdefghij"}})
        EXPECT_EQ(ComposerAttachments::cleanExtension(c.given), c.cleaned) << c.given;

    AttachmentsFixture f;
    // The same cleaning must apply on the real path: "/../../escape" becomes "escape", and finding
    // the one file inside Captures shows that it did not land higher up.
    const auto outcome = f.attachments.acceptDroppedImage("data", "/../../escape", f.thread);
    ASSERT_TRUE(outcome.queued);
    const auto files = f.captures();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".escape");
}

TEST(ComposerAttachments, FailedWriteQueuesNothing) {
    AttachmentsFixture f;
    // A file where the Captures folder belongs: no write can succeed, whoever runs the test.
    const auto folder = AppPaths::supportDirectoryPath() / "Captures";
    // The folder may already exist, and a plain file cannot take the place of a directory.
    fs::remove_all(folder);
    ASSERT_TRUE(writeFileAtomically(folder, "not a folder"));
    const auto outcome = f.attachments.acceptDroppedImage("data", "png", f.thread);
    EXPECT_FALSE(outcome.queued);
    EXPECT_TRUE(outcome.statusMessage.starts_with("Drop failed: ")) << outcome.statusMessage;
    // Strictly longer than the prefix, so some reason must follow it.
    EXPECT_GT(outcome.statusMessage.size(), std::string("Drop failed: ").size());
    EXPECT_TRUE(f.conversations.pendingCaptures(f.thread).empty());
}

TEST(ComposerAttachments, BlankBriefClearsTheStoredOne) {
    AttachmentsFixture f;
    auto saved = f.attachments.saveSongBrief("  Warm indie ballad \n", f.thread);
    ASSERT_TRUE(saved.songBrief);
    EXPECT_EQ(ComposerAttachments::songBriefStatus(*saved.songBrief), "Saved.");
    // Whitespace alone counts as blank, so both the returned brief and the stored one must be
    // gone, not kept as an empty string.
    auto cleared = f.attachments.saveSongBrief(" \n\t", f.thread);
    EXPECT_FALSE(cleared.songBrief);
    EXPECT_FALSE(f.conversations.songBrief(f.thread));
    EXPECT_EQ(ComposerAttachments::songBriefStatus(cleared.songBrief.value_or("")),
              "Cleared the song brief.");
}

}  // namespace
}  // namespace velmora
