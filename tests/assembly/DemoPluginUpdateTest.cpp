// The embedded demo after its setup installed the published companion plug-in: once Logic has been
// restarted, the simulated instances run the installed version, and the banners stop saying the
// older one is in use.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <string>

#include "AssembledApplication.hpp"
#include "app/PluginUpdateService.hpp"
#include "app/VersionCheckService.hpp"
#include "support/AppPaths.hpp"
#include "testing/CapturingLog.hpp"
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

// Logic quit and opened again from the window's menu, as the setup asks.
void restartLogic(testing::AssembledApplication& a) {
    auto* quit = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("quitSimulatedLogic");
    auto* open = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("openSimulatedLogic");
    ASSERT_TRUE(quit && open);
    quit->trigger();
    ASSERT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
    open->trigger();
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

    restartLogic(a);
    ASSERT_TRUE(a.runUntil([&] { return allInstancesOn(a, published); }));

    // The version check's next tick sees the running version, and no banner names the old one.
    ASSERT_TRUE(a.runUntil([&] { return a.graph().versionCheckService().snapshot().has_value(); }));
    a.graph().versionCheckService().recomputePluginRunningOnly();
    EXPECT_EQ(a.graph().versionCheckService().snapshot()->pluginRunning, published);
    ASSERT_TRUE(a.runUntil([&] { return !bannerTexts(a).contains("1.4.2"); }))
        << bannerTexts(a).toStdString();
}

QMessageBox* installerAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "installerAlert" && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Install on the banner hands the downloaded package to the desktop's installer, which puts it in
// the plug-in folder, so that Logic reopened runs it; when the folder cannot take it, the installer
// says so in a dialog naming the folder and the reason. The banner reads as its install launched.
TEST(DemoPluginUpdate, TheBannersInstallPutsThePackageInThePluginFolderOrTheInstallerSaysWhyNot) {
    for (const bool folderTakesIt : {true, false}) {
        SCOPED_TRACE(folderTakesIt ? "a plug-in folder" : "a file where the plug-in folder goes");
        testing::ScopedCapturingLog log;
        testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
        a.launch();
        const std::string published = sim::DemoSession::kPublishedPluginVersion;
        const auto components =
            AppPaths::supportDirectoryPath() / "plugin-home/Library/Audio/Plug-Ins/Components";
        auto& updates = a.graph().pluginUpdateService();
        // The banner offers the install once the version check has seen the instances run the older
        // version and the package is on disk.
        ASSERT_TRUE(a.runUntil([&] { return allInstancesOn(a, "1.4.2"); }));
        ASSERT_TRUE(a.runUntil([&] { return a.graph().versionCheckService().snapshot().has_value(); }));
        a.graph().versionCheckService().recomputePluginRunningOnly();
        ASSERT_TRUE(a.runUntil([&] {
            return updates.state().kind == PluginUpdateService::State::Kind::Ready &&
                   bannerTexts(a).contains("click Install");
        })) << bannerTexts(a).toStdString();
        if (!folderTakesIt) {
            std::filesystem::remove_all(components);
            std::filesystem::create_directories(components.parent_path());
            std::ofstream(components) << "not a folder";
        }
        updates.installNow();
        const QString installing =
            QString::fromStdString(published + " is installing. Quit Logic and reopen to finish.");
        ASSERT_TRUE(a.runUntil([&] { return bannerTexts(a).contains(installing); }))
            << bannerTexts(a).toStdString();
        if (folderTakesIt) {
            EXPECT_TRUE(
                std::filesystem::is_regular_file(components / "Velmora.component/Contents/Info.plist"));
            EXPECT_EQ(installerAlert(), nullptr);
            restartLogic(a);
            EXPECT_TRUE(a.runUntil([&] { return allInstancesOn(a, published); }));
        } else {
            ASSERT_TRUE(a.runUntil([] { return installerAlert() != nullptr; }));
            const std::string said = installerAlert()->informativeText().toStdString();
            EXPECT_NE(said.find(components.string()), std::string::npos) << said;
            EXPECT_NE(said.find("Couldn't create the plug-ins folder"), std::string::npos) << said;
            EXPECT_TRUE(log->contains("could not install")) << "and a log line";
            EXPECT_TRUE(std::filesystem::is_regular_file(components)) << "nothing else was touched";
        }
    }
}

}  // namespace
}  // namespace velmora
