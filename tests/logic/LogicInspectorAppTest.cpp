/*
 * Checks how LogicInspector picks the Logic process among the running applications and how it
 * reduces a version string to a major number. Each test plants facts in a simulated world, hands
 * that world's services to an inspector and compares the answers. The version test keeps one
 * inspector while the world changes, so its answers must follow the world and not an earlier
 * reading.
 */
#include "logic/LogicInspector.hpp"

#include <gtest/gtest.h>

#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

TEST(LogicInspectorApp, FindsLogicByBundlePrefixOrNameAmongRegularApplicationsOnly) {
    struct Case {
        const char* name;
        const char* bundle;
        ActivationPolicy policy;
        bool isLogic;
    };
    // A name counts only as a whole and in any letter case: "LOGIC PRO X" passes, "Logic Pro 11"
    // does not. The helper has a matching bundle but fails on its activation policy.
    const Case cases[] = {
        {"Logic Pro Helper", "com.apple.logic.helper", ActivationPolicy::Accessory, false},
        {"Logic Remote", "com.apple.logicremote", ActivationPolicy::Regular, true},  // the prefix decides
        {"LOGIC PRO X", "com.example.other", ActivationPolicy::Regular, true},
        {"Logic Pro 11", "com.example.other", ActivationPolicy::Regular, false},
        {"logic", "", ActivationPolicy::Regular, true},
    };
    for (const auto& c : cases) {
        sim::SimWorld world(sim::ScenarioBuilder().notRunning().build());
        world.addApplication(c.name, c.bundle, c.policy);
        LogicInspector inspector(testing::logicServices(world));
        auto found = inspector.logicApplication();
        EXPECT_EQ(found.has_value(), c.isLogic) << c.name;
    }
}

TEST(LogicInspectorApp, VersionAndMajorVersion) {
    sim::SimWorld world(sim::ScenarioBuilder().logicVersion("10.8.1").build());
    LogicInspector inspector(testing::logicServices(world));
    EXPECT_EQ(inspector.logicApplication()->pid, sim::SimLogic::kPid);
    EXPECT_EQ(inspector.logicAppVersion(), "10.8.1");
    EXPECT_EQ(inspector.logicMajorVersion(), 10);
    // An empty first part and leading zeros are skipped, so ".11.0" gives 11. A number too large
    // for an int gives no value.
    for (auto [version, major] :
         std::vector<std::pair<std::string, std::optional<int>>>{{"beta", std::nullopt},
                                                                 {".11.0", 11},
                                                                 {"00000000012.1", 12},
                                                                 {"99999999999999999999.1", std::nullopt},
                                                                 {"", std::nullopt}}) {
        world.logic.state().version = version;
        world.logic.refresh();
        EXPECT_EQ(inspector.logicMajorVersion(), major) << version;
    }
    world.logic.quit();
    EXPECT_FALSE(inspector.logicApplication());
    EXPECT_FALSE(inspector.logicAppVersion());
}

}  // namespace
}  // namespace velmora
