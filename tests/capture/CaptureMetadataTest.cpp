/*
 * Checks that a capture's metadata turns into JSON and back under strict rules, and that encoding
 * holds up when memory runs out. The first test encodes one record, then edits copies of that JSON
 * and decodes them, so each rejected document differs from an accepted one by a single defect. The
 * second arms a failing allocation before each encode and compares the outcome with a reference
 * encoded beforehand.
 */
#include "capture/CaptureMetadata.hpp"

#include <gtest/gtest.h>

#include <new>

#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

TEST(CaptureMetadata, EncodesWithoutAbsentPathAndDecodesStrictly) {
    CaptureMetadata capture;
    capture.timestamp = "2026-01-01T00:00:00.000Z";
    auto j = capture.encode();
    // The unset filePath leaves no key at all, yet an explicit null is also accepted below and
    // decodes to the same unset value.
    EXPECT_EQ(j.size(), 3u);
    EXPECT_TRUE(j.contains("logicContext") && j.contains("mode") && j.contains("timestamp"));
    EXPECT_EQ(j["mode"], "display");

    auto withNullPath = j;
    withNullPath["filePath"] = nullptr;
    auto decoded = CaptureMetadata::decode(withNullPath);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->filePath);

    struct Case {
        const char* name;
        json::Json doc;
    };
    auto badMode = j;
    badMode["mode"] = "window";
    auto noContext = j;
    noContext.erase("logicContext");
    auto badContext = j;
    badContext["logicContext"].erase("windows");
    for (const auto& c : {Case{"unknown mode", badMode}, Case{"missing context", noContext},
                          Case{"context without windows", badContext}}) {
        EXPECT_FALSE(CaptureMetadata::decode(c.doc)) << c.name;
    }
}

// An image's record, encoded as a chat is saved, with memory running out at each of its
// allocations: the encoding throws or is whole, and the process goes on.
TEST(CaptureMetadata, AnEncodingShortOfMemoryThrowsOrIsWhole) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    CaptureMetadata capture;
    capture.timestamp = "2026-01-01T00:00:00.000Z";
    capture.mode = CaptureMode::logicWindow;
    capture.filePath = "/captures/one-with-a-long-name.png";
    capture.logicContext.logicIsRunning = true;
    capture.logicContext.appName = "Logic Pro";
    capture.logicContext.focusedWindowTitle = "Midnight Drive - Tracks";
    capture.logicContext.windows.push_back({"Midnight Drive - Tracks", {0, 0, 1440, 900}, true});
    capture.logicContext.windows.push_back({"Mixer: Midnight Drive", {0, 0, 800, 600}, false});
    const json::Json whole = capture.encode();
    std::size_t n = 1;
    // Each pass fails one allocation further on. If an encode made 12, passes 1 to 12 would each
    // fail one and pass 13 would end the loop.
    for (;; ++n) {
        SCOPED_TRACE(n);
        const auto failedBefore = testing::nthAllocationsFailed();
        // Starts as null, so a throw before the assignment leaves it null.
        json::Json encoded;
        testing::failNthAllocationOnThisThread(n);
        try {
            encoded = capture.encode();
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before the checks, whose own allocations could otherwise fail.
        testing::failNthAllocationOnThisThread(0);
        if (testing::nthAllocationsFailed() == failedBefore) {
            EXPECT_EQ(encoded, whole);
            break;
        }
        EXPECT_TRUE(encoded.is_null() || encoded == whole);
        json::dismantle(encoded);
    }
    // Proves that at least ten passes really hit a failure, so the loop can't pass by ending at
    // once.
    EXPECT_GT(n, 10u);
}

}  // namespace
}  // namespace velmora
