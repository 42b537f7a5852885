// The embedded demo after its setup installed the published companion plug-in: once Logic has been
// restarted, the simulated instances run the installed version, and the banners stop saying the
// older one is in use.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <string>

#include "AssembledApplication.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/OnboardingController.hpp"

namespace velmora {
namespace {

bool allInstancesOn(testing::AssembledApplication& a, const std::string& version) {
    const auto live = a.graph().liveStates();
    if (live.empty()) return false;
    for (const auto& state : live)
        if (state.pluginVersion.value_or("") != version) return false;
    return true;
}

QString bannerTexts(testing::AssembledApplication& a) {
    QStringList texts;
    for (const auto& row : a.delegate().mainWindowModel()->versionBanners())
        texts << row.toMap()["text"].toString();
    return texts.join("\n");
}

TEST(DemoPluginUpdate, AfterTheSetupInstallAndARestartOfLogicTheInstancesRunTheInstalledVersion) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    const std::string published = sim::DemoSession::kPublishedPluginVersion;
    ASSERT_TRUE(a.runUntil([&] { return allInstancesOn(a, "1.4.2"); }));

    auto* wizard = a.delegate().onboarding();
    ASSERT_NE(wizard, nullptr);
    wizard->wizardDidAppear();
    while (wizard->currentPage() != OnboardingPage::installPluginFile) {
        ASSERT_TRUE(wizard->canAdvance()) << caseName(wizard->currentPage());
        wizard->advance();
    }
    wizard->runPluginFileInstall();
    const auto page = OnboardingPage::installPluginFile;
    ASSERT_TRUE(a.runUntil(
        [&] { return wizard->probeState(page).isPassed() || wizard->probeState(page).isFailed(); }));
    ASSERT_TRUE(wizard->probeState(page).isPassed()) << wizard->probeState(page).detail;
    wizard->wizardWillDisappear();

    // Installed but Logic not restarted: the running instances are still the old ones.
    a.runUntil([] { return false; }, 500);
    EXPECT_TRUE(allInstancesOn(a, "1.4.2"));

    // Logic quit and opened again from the window's menu, as the setup asks.
    auto* quit = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("quitSimulatedLogic");
    auto* open = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("openSimulatedLogic");
    ASSERT_TRUE(quit && open);
    quit->trigger();
    ASSERT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
    open->trigger();
    ASSERT_TRUE(a.runUntil([&] { return allInstancesOn(a, published); }));

    // The version check's next tick sees the running version, and no banner names the old one.
    ASSERT_TRUE(a.runUntil([&] { return a.graph().versionCheckService().snapshot().has_value(); }));
    a.graph().versionCheckService().recomputePluginRunningOnly();
    EXPECT_EQ(a.graph().versionCheckService().snapshot()->pluginRunning, published);
    ASSERT_TRUE(a.runUntil([&] { return !bannerTexts(a).contains("1.4.2"); }))
        << bannerTexts(a).toStdString();
}

}  // namespace
}  // namespace velmora
