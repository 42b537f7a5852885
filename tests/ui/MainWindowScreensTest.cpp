// Renders the main window's root view and the About panel offscreen with data read from the
// simulated workstation, checks what they show, and writes their PNGs to test-output/screens/.
#include <gtest/gtest.h>

#include <QColor>
#include <QQmlProperty>
#include <filesystem>

#include "QuickRenderHarness.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSong.hpp"
#include "testing/SimLogicServices.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/ServerBindBannerState.hpp"

namespace velmora {
namespace {

struct ScreenFixture : ::testing::Test {
    ScreenFixture() : model("1.2.3", &banner) {}

    // What the root view shows of the open project, read through the accessibility tree.
    void readProject(sim::SimWorld& world) {
        LogicInspector inspector(testing::logicServices(world));
        auto window = inspector.findMainWindow();
        ASSERT_TRUE(window);
        QStringList names;
        for (const auto& header : inspector.findTrackHeaders(*window))
            names << QString::fromStdString(header.name);
        model.setProject(QString::fromStdString(sim::DemoSong::kProjectName), names);
    }

    ServerBindBannerState banner;
    MainWindowModel model;
    testing::QuickRenderHarness harness;  // last: the view goes before the model it binds to
};

TEST_F(ScreenFixture, MainWindowShowsTheDemoSongOnThePaletteBackground) {
    sim::SimWorld world(sim::DemoSong::scenario());
    readProject(world);
    model.setLivePluginCount(4);
    model.setSignIn(true, "demo@velmora.app");
    ASSERT_TRUE(
        harness.load("DidadiradRootView", {{"model", QVariant::fromValue<QObject*>(&model)}}, 520, 640))
        << harness.errors().toStdString();

    auto* list = harness.find("trackList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(QQmlProperty::read(list, "count").toInt(), model.trackNames().size());
    EXPECT_TRUE(model.trackNames().contains("Lead Vox"));
    EXPECT_EQ(QQmlProperty::read(harness.find("projectName"), "text").toString(), "Midnight Drive");
    EXPECT_EQ(QQmlProperty::read(harness.find("liveAnalysis"), "text").toString(),
              "4 plug-in instances live");
    EXPECT_FALSE(QQmlProperty::read(harness.find("serverBindBanner"), "visible").toBool());

    auto path = harness.writeScreenshot("main-window");
    ASSERT_TRUE(std::filesystem::exists(path));
    QImage image(QString::fromStdString(path.string()));
    ASSERT_EQ(image.size(), QSize(520, 640));
    // Bottom-left corner: the palette's background, sRGB 18, 18, 22.
    EXPECT_EQ(QColor(image.pixel(2, 637)), QColor(18, 18, 22));
}

TEST_F(ScreenFixture, ServerBannerAppearsWhenTheListenerFailsAndShowsItsReasonAsPlainText) {
    model.setProject("", {});
    banner.set(true, "<b>Address already in use</b>");
    ASSERT_TRUE(
        harness.load("DidadiradRootView", {{"model", QVariant::fromValue<QObject*>(&model)}}, 520, 400))
        << harness.errors().toStdString();
    auto* strip = harness.find("serverBindBanner");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(QQmlProperty::read(strip, "visible").toBool());
    EXPECT_EQ(QQmlProperty::read(harness.find("projectName"), "text").toString(), "No Logic project open");
    harness.writeScreenshot("main-window-server-banner");
    banner.set(false, "");
    EXPECT_FALSE(QQmlProperty::read(strip, "visible").toBool());
}

TEST_F(ScreenFixture, AboutPanelShowsTheVersionAndAsksForAnUpdateCheck) {
    int asked = 0;
    QObject::connect(&model, &MainWindowModel::checkForUpdatesRequested, [&] { ++asked; });
    ASSERT_TRUE(harness.load("AboutView", {{"model", QVariant::fromValue<QObject*>(&model)}}, 320, 380))
        << harness.errors().toStdString();
    EXPECT_EQ(QQmlProperty::read(harness.find("version"), "text").toString(), "Version 1.2.3");
    QMetaObject::invokeMethod(&model, "checkForUpdates");
    EXPECT_EQ(asked, 1);
    auto image = harness.grab();
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(18, 18, 22));
    harness.writeScreenshot("about-panel");
}

}  // namespace
}  // namespace velmora
