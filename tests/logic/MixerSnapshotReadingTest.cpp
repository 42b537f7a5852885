#include <gtest/gtest.h>

#include "MixerTesting.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::MixerWorld;

TEST(MixerSnapshotReading, PagesThroughANarrowPaneAndScrollsBack) {
    sim::SimMixerConfig config;
    config.paneMaxWidth = 600;
    MixerWorld w(ScenarioBuilder().project("Wide").tracks(38).build(), config);
    w.openMixer();
    w.mixer->setScrollX(170);

    auto snapshot = w.inspector.readMixerSnapshot();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> names;
    for (const auto& s : snapshot->strips) names.push_back(s.name);
    EXPECT_EQ(names, w.mixer->stripNames());
    EXPECT_NEAR(w.mixer->scrollX(), 170, 4);
    EXPECT_TRUE(w.mixer->isOpen());
    EXPECT_EQ(w.mixer->windowFrame(), makeRect(200, 150, 700, 500));
}

}  // namespace
}  // namespace velmora
