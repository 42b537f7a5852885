#include "capture/CaptureMetadata.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(CaptureMetadata, EncodesWithoutAbsentPathAndDecodesStrictly) {
    CaptureMetadata capture;
    capture.timestamp = "2026-01-01T00:00:00.000Z";
    auto j = capture.encode();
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

}  // namespace
}  // namespace velmora
