/*
 * Checks a four-page tutorial at three levels: its state object driven directly, the QML view
 * built on that object, and the picture item with its bundled images. The state tests call the
 * object's methods and count its signals, ending holds by hand instead of waiting for time to
 * pass. The view tests load a QML component into a harness, find items by name and compare their
 * properties with the state object, or send real key presses. The image tests compare pixel sizes
 * and single pixels of grabbed frames. One table of picture sizes serves both the size check and
 * the disabled test that regenerates the image files, so the two must agree.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <cmath>
#include <filesystem>

#include "QuickRenderHarness.hpp"
#include "ui/HowItWorksTutorial.hpp"

using namespace velmora;

namespace {

using Page = HowItWorksTutorial::Page;

}  // namespace

// Each hold has a run number from holdRun(), and holdFinished() unlocks only when it is given the
// current one. That is what stops a late end of an earlier page's hold from unlocking the page now
// shown.
TEST(HowItWorksTutorial, PacedShowingHoldsEveryVisitAndOnlyTheNewestHoldUnlocks) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    HowItWorksTutorial t;
    QSignalSpy done(&t, &HowItWorksTutorial::done);
    t.appeared();
    EXPECT_EQ(t.currentPage(), Page::askOneTrack);
    EXPECT_EQ(t.badge(), "HOW IT WORKS  1 OF 4");
    EXPECT_FALSE(t.canGoBack());
    EXPECT_EQ(t.primaryTitle(), "Next");
    EXPECT_FALSE(t.unlocked());
    t.primary();  // locked: nothing
    EXPECT_EQ(t.currentPage(), Page::askOneTrack);

    // The test plays the part of the timer here, so no real time has to pass.
    t.holdFinished(t.holdRun());
    ASSERT_TRUE(t.unlocked());
    t.primary();
    EXPECT_EQ(t.currentPage(), Page::onTheTrack);
    EXPECT_FALSE(t.unlocked());  // a new page holds again
    // Keep this number before going back: afterwards holdRun() belongs to the new visit, and the
    // stale end could no longer be imitated.
    const int interrupted = t.holdRun();
    t.back();  // Back is never held
    EXPECT_EQ(t.currentPage(), Page::askOneTrack);
    EXPECT_FALSE(t.canGoBack());
    t.holdFinished(interrupted);  // the hold of the page that was left ends late
    EXPECT_FALSE(t.unlocked());
    // The first page was already unlocked once, yet coming back to it started a new hold that has
    // to end as well.
    t.holdFinished(t.holdRun());
    EXPECT_TRUE(t.unlocked());

    // Each turn relies on the page before being unlocked and leaves its own page unlocked. So
    // after the loop the last page is ready for the press that emits done.
    for (Page page : {Page::onTheTrack, Page::yourHands, Page::sideBySide}) {
        t.primary();
        ASSERT_EQ(t.currentPage(), page);
        t.holdFinished(t.holdRun());
    }
    EXPECT_EQ(t.badge(), "HOW IT WORKS  4 OF 4");
    EXPECT_EQ(t.primaryTitle(), "Start mixing");
    // go() takes a step relative to the current page, not a page number. A step beyond the end
    // neither moves nor finishes the tutorial; only the primary button emits done.
    t.go(1);  // past the last page: ignored
    EXPECT_EQ(t.currentPage(), Page::sideBySide);
    EXPECT_EQ(done.count(), 0);
    t.primary();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(t.currentPage(), Page::sideBySide);
}

TEST(HowItWorksTutorial, UnpacedShowingNeverHoldsAndArrangingWorksOncePerShowing) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    HowItWorksTutorial t;
    // Pacing is turned off before appeared() starts the showing, so the first page is already open
    // to the button.
    t.setPaced(false);
    QSignalSpy arrange(&t, &HowItWorksTutorial::arrangeRequested);
    QSignalSpy done(&t, &HowItWorksTutorial::done);
    t.appeared();
    // Three presses lead from page 0 to page 3. A fourth would finish the tutorial and break the
    // zero count of done below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(t.unlocked());
        t.primary();
    }
    EXPECT_EQ(t.currentPage(), Page::sideBySide);
    t.arrange();
    t.arrange();
    EXPECT_EQ(arrange.count(), 1);
    EXPECT_TRUE(t.arranged());
    // Leaving the last page and returning must not make arranging available again within the same
    // showing.
    t.back();
    t.primary();
    EXPECT_TRUE(t.arranged());
    EXPECT_EQ(done.count(), 0);  // arranging does not end the tutorial
    // Raw page numbers run from 0 to 3, so 4 and -1 are the nearest values on either side that
    // give no page.
    EXPECT_FALSE(HowItWorksTutorial::pageFromRaw(4));
    EXPECT_FALSE(HowItWorksTutorial::pageFromRaw(-1));
}

TEST(HowItWorksTutorial, ArrowHeadsRunBackFromTheTipMirroredAboutTheShaft) {
    // The arguments are the tail, then the tip. The result is a flat list x1, y1, x2, y2 with the
    // free ends of the two strokes that start at the tip.
    auto head = HowItWorksTutorial::arrowHead({238, 172}, {204, 172});
    ASSERT_EQ(head.size(), 4);
    const double x1 = head[0].toDouble(), y1 = head[1].toDouble(), x2 = head[2].toDouble(),
                 y2 = head[3].toDouble();
    EXPECT_NEAR(x1, x2, 1e-9);
    EXPECT_GT(x1, 204);  // back towards the tail, to the right
    EXPECT_NEAR(y1 - 172, -(y2 - 172), 1e-9);
    EXPECT_NEAR(std::hypot(x1 - 204, y1 - 172), 9, 1e-9);
    // Each stroke is 9 long and turned 0.45 radians away from the shaft. For this level arrow the
    // ends lie about 3.91 above and below y = 172, at x of about 212.1.
    EXPECT_NEAR(std::abs(y1 - 172), 9 * std::sin(0.45), 1e-9);

    // The slanted arrow of the menu picture: both strokes end nearer the tail than the tip does.
    auto slanted = HowItWorksTutorial::arrowHead({228, 126}, {203, 153});
    // Steps by two because each end takes two list entries. The shaft is about 36.8 long and both
    // ends lie about 29 from the tail; strokes pointing forwards past the tip would be farther
    // away than the tip.
    for (int i = 0; i < 4; i += 2) {
        const double x = slanted[i].toDouble(), y = slanted[i + 1].toDouble();
        EXPECT_NEAR(std::hypot(x - 203, y - 153), 9, 1e-9);
        EXPECT_LT(std::hypot(x - 228, y - 126), std::hypot(203 - 228, 153 - 126));
    }
}

TEST(HowItWorksView, WalksTheFourPagesWithTheirIllustrations) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("HowItWorksView", {{"paced", false}}, 860, 820))
        << harness.errors().toStdString();
    // The signals are looked up by their text signature at run time, since the root is only known
    // here as a generic object.
    QSignalSpy done(harness.root(), SIGNAL(done()));
    QSignalSpy arrange(harness.root(), SIGNAL(arrange()));
    auto* tutorial = qobject_cast<HowItWorksTutorial*>(harness.find("tutorial"));
    ASSERT_NE(tutorial, nullptr);
    // Looks the item up on every call, so it reads the text of the page shown at that moment.
    auto text = [&](const char* item) {
        return harness.find(item)->property("text").toString().toStdString();
    };
    auto visible = [&](const char* item) { return harness.find(item)->property("visible").toBool(); };
    auto shot = [&](const std::string& name) {
        EXPECT_TRUE(
            std::filesystem::exists(harness.writeScreenshot(QString::fromStdString("tutorial-" + name))));
    };

    // In page order, because the loop uses the page number as the index for the screenshot names.
    const char* names[] = {"askOneTrack", "onTheTrack", "yourHands", "sideBySide"};
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(tutorial->page(), page);
        EXPECT_EQ(text("title"), HowItWorksTutorial::pageTitle(*HowItWorksTutorial::pageFromRaw(page)));
        EXPECT_EQ(visible("backButton"), page > 0);
        // Without pacing there is no hold to show, so the fill covers the whole button from the
        // start.
        EXPECT_EQ(harness.find("primaryFill")->property("width").toDouble(),
                  harness.find("primaryButton")->property("width").toDouble());
        if (page == 1) {
            auto* strip = harness.find("stripPicture");
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(strip->property("width").toInt(), 214);
            EXPECT_EQ(strip->property("height").toInt(), 349);
        }
        shot(names[page]);
        // The last page is left standing: pressing there would emit done early, and the count of
        // one at the end would fail.
        if (page < 3) tutorial->primary();
    }
    EXPECT_EQ(text("primaryLabel"), "Start mixing");
    EXPECT_EQ(text("arrangeLabel"), "Arrange now");
    EXPECT_EQ(harness.find("sideBySideShots")->property("columns").toInt(), 2);
    tutorial->arrange();
    harness.grab();
    EXPECT_EQ(text("arrangeLabel"), "Arranged");
    EXPECT_EQ(arrange.count(), 1);
    shot("sideBySide-arranged");
    tutorial->primary();
    EXPECT_EQ(done.count(), 1);
}

// The keyboard alone walks the tutorial: Tab and Shift+Tab go through each page's buttons in reading
// order (the picture's button, then Back and the page's button), each showing the focus ring, and
// Space presses the focused one.
TEST(HowItWorksView, TabAndSpaceWalkThePagesButtons) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("HowItWorksView", {{"paced", false}}, 860, 820))
        << harness.errors().toStdString();
    QSignalSpy done(harness.root(), SIGNAL(done()));
    QSignalSpy arrange(harness.root(), SIGNAL(arrange()));
    auto* tutorial = qobject_cast<HowItWorksTutorial*>(harness.find("tutorial"));
    ASSERT_NE(tutorial, nullptr);
    auto* window = qobject_cast<QQuickItem*>(harness.root())->window();
    // Presses whichever button has the focus, so its effect depends on the tabThrough() calls
    // before it.
    const auto space = [&] {
        QTest::keyClick(window, Qt::Key_Space);
        harness.grab();
    };

    // The first page has a single button, so Tab comes round to it again.
    EXPECT_EQ(harness.tabThrough(2), QStringList({"primaryButton", "primaryButton"}));
    space();
    ASSERT_EQ(tutorial->page(), 1);
    // Starts from the page's button, which kept the focus when the page changed. Tab therefore
    // wraps to Back first, and one Shift+Tab from the page's button then also lands on Back.
    EXPECT_EQ(harness.tabThrough(2), QStringList({"backButton", "primaryButton"}));
    EXPECT_EQ(harness.tabThrough(1, false), QStringList({"backButton"}));
    space();
    ASSERT_EQ(tutorial->page(), 0);
    // Back has gone with the first page and has passed the keyboard on to the page's button.
    EXPECT_EQ(velmora::testing::QuickRenderHarness::focusName(window->activeFocusItem()), "primaryButton");
    EXPECT_EQ(harness.tabThrough(1), QStringList({"primaryButton"}));
    // No Tab in between: this works only while the focus stays on the page's button from page to
    // page.
    for (int page = 0; page < 3; ++page) space();
    ASSERT_EQ(tutorial->page(), 3);
    EXPECT_EQ(harness.tabThrough(3), QStringList({"arrangeButton", "backButton", "primaryButton"}));
    harness.writeScreenshot("tutorial-sideBySide-keyboard");
    // The previous walk ended on the page's button, so going backwards gives Back, the picture's
    // button, and then wraps to the start.
    EXPECT_EQ(harness.tabThrough(3, false), QStringList({"backButton", "arrangeButton", "primaryButton"}));
    EXPECT_EQ(harness.tabThrough(1), QStringList({"arrangeButton"}));
    space();
    EXPECT_EQ(arrange.count(), 1);
    // Arranging leaves the focus on its button, the first in the order, so one step back wraps to
    // the last.
    EXPECT_EQ(harness.tabThrough(1, false), QStringList({"primaryButton"}));
    space();
    EXPECT_EQ(done.count(), 1);
}

TEST(HowItWorksView, PacedNextStartsLockedAndNarrowCardsStackTheShots) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    {
        // The inner scope destroys this harness before the second one is loaded.
        velmora::testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load("HowItWorksView", {{"paced", true}}, 860, 700))
            << harness.errors().toStdString();
        auto* tutorial = qobject_cast<HowItWorksTutorial*>(harness.find("tutorial"));
        EXPECT_FALSE(tutorial->unlocked());
        // The fill shows how far the hold has run, so this must be read while the hold is still
        // going on.
        EXPECT_LT(harness.find("primaryFill")->property("width").toDouble(),
                  harness.find("primaryButton")->property("width").toDouble());
        EXPECT_NEAR(harness.find("primaryLabel")->property("color").value<QColor>().alphaF(), 0.6, 0.01);
        EXPECT_FALSE(harness.find("backButton")->property("visible").toBool());
        harness.writeScreenshot("tutorial-askOneTrack-paced");
    }
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(harness.load("HowItWorksView", {{"paced", false}}, 620, 900))
        << harness.errors().toStdString();
    auto* tutorial = qobject_cast<HowItWorksTutorial*>(harness.find("tutorial"));
    for (int i = 0; i < 3; ++i) tutorial->primary();
    harness.grab();
    // The same picture group has two columns in the 860 wide view of the page walk.
    EXPECT_EQ(harness.find("sideBySideShots")->property("columns").toInt(), 1);
    EXPECT_TRUE(std::filesystem::exists(harness.writeScreenshot("tutorial-sideBySide-narrow")));
}

namespace {

// Width and height are the display size. The image file holds twice as many pixels each way, so
// 214 by 349 means a file of 428 by 698.
struct BundledPicture {
    const char* name;
    int width;
    int height;
};
constexpr BundledPicture kBundledPictures[] = {
    {"tutorial-strip", 214, 349}, {"tutorial-side", 356, 230}, {"tutorial-menu", 246, 200}};

}  // namespace

TEST(TutorialImage, TheThreePicturesAreBundledAtTwiceTheirDisplaySize) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    for (const auto& picture : kBundledPictures) {
        const QString source = HowItWorksTutorial::pictureSource(QString::fromUtf8(picture.name));
        ASSERT_FALSE(source.isEmpty()) << picture.name;
        QImage image(source.mid(3));  // "qrc:/…" as the resource path ":/…"
        // An image that fails to load has size 0 by 0, so a missing resource is caught here too.
        EXPECT_EQ(image.size(), QSize(picture.width * 2, picture.height * 2)) << picture.name;
    }
    // A name without a picture gives an empty source instead of a path that leads nowhere.
    EXPECT_TRUE(HowItWorksTutorial::pictureSource("tutorial-missing").isEmpty());
    EXPECT_TRUE(HowItWorksTutorial::pictureSource("").isEmpty());
}

// A picture fills its frame cut to the rounded rectangle (the corners show what lies beneath), and a
// missing one leaves a faint placeholder of the same frame and corners.
TEST(TutorialImage, APictureIsCutToItsRoundedFrameAndAMissingOneLeavesAFaintPlaceholder) {
    const QColor beneath(20, 20, 24);
    struct Case {
        const char* name;
        bool drawn;
    } cases[] = {{"tutorial-strip", true}, {"tutorial-missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::testing::QuickRenderHarness harness;
        ASSERT_TRUE(harness.load("TutorialImage", {{"name", c.name}, {"radius", 8}}, 214, 349))
            << harness.errors().toStdString();
        auto* root = qobject_cast<QQuickItem*>(harness.root());
        // A known window colour makes uncovered pixels recognisable; it also serves as the sign
        // below that nothing has been painted yet.
        root->window()->setColor(beneath);
        QImage image;
        ASSERT_TRUE(velmora::testing::waitFor([&] {
            image = harness.grab();
            // The middle is drawn once the canvas has painted (or at once for the placeholder).
            return !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2) != beneath;
        }));
        const qreal scale = image.width() / 214.0;
        // Takes coordinates in item units and converts them to image pixels: with a 428 wide grab
        // the scale is 2, and (107, 174) reads pixel (214, 348). With radius 8, the point (0.5,
        // 0.5) is about 10.6 from the arc's centre at (8, 8), so it lies outside the shape.
        auto at = [&](double x, double y) {
            return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
        };
        // The four corners lie outside the rounded rectangle.
        for (auto [x, y] : {std::pair{0.5, 0.5}, {213.5, 0.5}, {0.5, 348.5}, {213.5, 348.5}})
            EXPECT_EQ(at(x, y), beneath) << x << "," << y;
        // Inside, past the rounding, the frame is filled along its edges.
        EXPECT_NE(at(8, 0.5), beneath);
        EXPECT_NE(at(0.5, 8), beneath);
        // A placeholder that does not exist and one that is hidden both count as not shown.
        EXPECT_EQ(harness.find("placeholder") &&
                      qobject_cast<QQuickItem*>(harness.find("placeholder"))->isVisible(),
                  !c.drawn);
        if (!c.drawn) {
            // White at 0.04 over what lies beneath, with no text or symbol.
            const QColor middle = at(107, 174);
            // For red this is 20 + 0.04 * 235 = 29.4, and the tolerance leaves room for rounding
            // to whole colour steps.
            EXPECT_NEAR(middle.red(), beneath.red() + 0.04 * (255 - beneath.red()), 1.5);
            EXPECT_NEAR(middle.blue(), beneath.blue() + 0.04 * (255 - beneath.blue()), 1.5);
            // An exact match away from the middle shows that the fill is even.
            EXPECT_EQ(at(30, 60), middle);
        }
    }
}

// Not a check: redraws resources/tutorial/*.png from the QML sketches beside them, at twice the
// display size. Run by hand after changing a sketch:
//   velmora_test_ui --gtest_also_run_disabled_tests --gtest_filter='*RedrawTheBundledPictures'
TEST(TutorialPictureSketches, DISABLED_RedrawTheBundledPictures) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    // Leads from the test data directory back into the source tree, so running this overwrites the
    // image files there.
    const auto folder = std::filesystem::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "resources" / "tutorial";
    for (const auto& picture : kBundledPictures) {
        QQuickView view;
        view.setSource(QUrl::fromLocalFile(
            QString::fromStdString((folder / "sketches" / (std::string(picture.name) + ".qml")).string())));
        // A sketch that fails to load ends the whole run before its image is written; images saved
        // earlier in the loop stay replaced.
        ASSERT_EQ(view.status(), QQuickView::Ready) << picture.name;
        auto* root = view.rootObject();
        // Items scale about their centre by default, which would push the left and top edges of
        // the doubled sketch out of the window.
        root->setTransformOrigin(QQuickItem::TopLeft);
        root->setScale(2);
        // The view has taken the sketch's unscaled size, and scaling does not change an item's
        // size, so the window must be doubled separately.
        view.resize(picture.width * 2, picture.height * 2);
        view.show();
        QCoreApplication::processEvents();
        const auto file = folder / (std::string(picture.name) + ".png");
        EXPECT_TRUE(view.grabWindow().save(QString::fromStdString(file.string()))) << file;
    }
}
