// The window keeps the application's one palette whatever the system's appearance: the sign-in
// screen, the main body with its sidebar and song page, and the settings sheet render the same
// pixels in the system's light and dark appearance, and their PNGs in both go to test-output/screens/.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "MainWindowFixture.hpp"

namespace velmora {
namespace {

struct WindowAppearance : testing::MainWindowFixture, ::testing::Test {
    WindowAppearance() { defaults.set("whatsNewLastSeenVersion", "0.5.28"); }

    // Renders the view in both appearances after `prepare`, writes both PNGs and returns how many
    // pixels differ.
    int renderInBothAppearances(const QString& viewName, const std::string& screenName,
                                const std::function<void()>& prepare = {}) {
        std::vector<QImage> looks;
        for (const bool dark : {false, true}) {
            if (!harness.load(viewName, properties(), 1000, 680)) {
                ADD_FAILURE() << harness.errors().toStdString();
                return -1;
            }
            EXPECT_TRUE(harness.setSystemAppearance(dark));
            if (prepare) prepare();
            looks.push_back(harness.grab());
            looks.back().save(QString::fromStdString(
                (testing::QuickRenderHarness::screensFolder() /
                 (screenName + (dark ? "-dark-appearance.png" : "-light-appearance.png")))
                    .string()));
        }
        return testing::QuickRenderHarness::differingPixels(looks[0], looks[1]);
    }
};

TEST_F(WindowAppearance, SignInMainBodyAndSettingsLookTheSameInLightAndDark) {
    EXPECT_EQ(renderInBothAppearances("AuthGateView", "sign-in"), 0);

    auto id = store.createThread(std::string("Alpha")).currentThreadID;
    store.append(ConversationRole::user, "Can the vocal sit a little further forward?", id);
    store.updateTitle(id, "Vocal presence");
    EXPECT_EQ(renderInBothAppearances("DidadiradRootView", "main-body"), 0);
    EXPECT_EQ(renderInBothAppearances("DidadiradRootView", "settings-sheet",
                                      [this] {
                                          click("settingsButton");
                                          ASSERT_TRUE(shown("settingsSheet"));
                                      }),
              0);
}

}  // namespace
}  // namespace velmora
