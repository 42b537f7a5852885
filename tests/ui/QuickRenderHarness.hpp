#pragma once

#include <QAbstractAnimation>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <memory>

class QQuickItem;
class QVariantAnimation;
class QQuickView;
class QQmlEngine;

namespace velmora::testing {

// Runs the event loop until `done` holds or `ms` of real time pass; whether it held. What a view
// does later (a QML Timer, an animation, a Loader, a reply from another thread) comes on its own
// clock, so a test waits for the outcome it checks, never for a count of turns; the bound only
// decides how long a failing test takes, and a loaded machine is slow.
bool waitFor(const std::function<bool()>& done, int ms = 30000);

// Loads one view of the QML module into an offscreen window with the software renderer, lets its
// bindings settle, and grabs its pixels; writes screenshots under the build tree
// (test-output/screens/). The first use creates the application object on the offscreen platform.
// While it lives, every animation of the thread moves only when `step` says so, by exactly the time
// it is given: a test samples an animation at chosen moments of its own time.
class SteppedAnimations : public QAnimationDriver {
  public:
    SteppedAnimations();
    ~SteppedAnimations() override;
    // Lets pending starts happen, then moves animation time on by `ms` in one tick.
    void step(int ms);
    // The thread held up for `ms`: animation time moves on in one tick, then the events posted so
    // far are delivered; no timer runs, so no frame is drawn.
    void stall(int ms);
    qint64 elapsed() const override { return time_; }

  private:
    qint64 time_ = 0;
    std::unique_ptr<QVariantAnimation> keepRunning_;
};

class QuickRenderHarness {
  public:
    QuickRenderHarness();
    ~QuickRenderHarness();

    // Loads the view with its required properties; false (and the errors in `errors()`) when the
    // view does not load.
    bool load(const QString& viewName, const QVariantMap& properties, int width, int height);
    QString errors() const { return errors_; }
    QObject* root() const;
    // Finds an item of the loaded view by its objectName.
    QObject* find(const QString& objectName) const;
    // The first item of that objectName that is shown, searched through the items' tree.
    QQuickItem* findShown(const QString& objectName) const;
    // Gives the loaded view's window the system's light or dark appearance as the platform would:
    // a palette of that appearance, which every control inside inherits. False when it cannot.
    bool setSystemAppearance(bool dark);
    // Processes pending events, then renders a frame.
    QImage grab();
    // As `waitFor`, rendering a frame at each turn: what a frame lays out (positioners, a list's
    // rows, a flick's movement) moves on only as frames are drawn.
    bool renderUntil(const std::function<bool()>& done, int ms = 30000);
    // How many pixels of two images differ; -1 when their sizes do.
    static int differingPixels(const QImage& a, const QImage& b);
    // How many pixels of what `item` draws, where it lands in the window after its scale, differ in
    // lightness by at least `gap` (0-255) from the same pixels drawn without it.
    int pixelsItDraws(QQuickItem& item, int gap);
    // The contrast ratio of two drawn colours, from their relative luminance (sRGB), 1 to 21.
    static double contrastRatio(const QColor& a, const QColor& b);
    // How far a scroll bar stands out from what is behind it in the drawn `frame`: the contrast of the
    // colour drawn most down its handle's middle with the colour drawn most just beside the handle,
    // where what lies behind the bar shows through; 0 when no handle is drawn.
    static double scrollBarContrast(QQuickItem* bar, const QImage& frame);
    // Draws frames until the bar's drawn contrast reaches `wanted` (or the wait ends) and returns the
    // highest seen; the last frame drawn goes to `frame` when given.
    double highestScrollBarContrast(QQuickItem* bar, double wanted, QImage* frame = nullptr);
    // The angle, in degrees clockwise, at which the item's top edge is drawn in the window.
    static qreal drawnAngle(const QQuickItem& item);
    // Grabs and writes `<name>.png` into the screens folder; returns the file's path.
    std::filesystem::path writeScreenshot(const QString& name);

    static std::filesystem::path screensFolder();
    // Makes sure a QGuiApplication exists (offscreen, software rendering).
    static void ensureApplication();
    // A left click in the middle of the item, as the window would deliver it; successive clicks
    // are half a second apart, so two never make a double click.
    static void click(QQuickItem* target);
    // A left click, or the pointer moved there without a button, at `local` in the item's own
    // coordinates.
    static void clickAt(QQuickItem* target, QPointF local);
    static void hoverAt(QQuickItem* target, QPointF local);
    // `notches` turns of the mouse wheel over `local` in `target` (above 0: towards the top).
    static void wheelAt(QQuickItem* target, QPointF local, int notches);
    // The scrolling box a text field lies in (the nearest flickable above it), or null.
    static QQuickItem* viewportOf(QQuickItem* field);
    // Whether the field's caret lies wholly inside the box it scrolls in.
    static bool caretInView(QQuickItem* field);
    // Types `lines` lines into a field that grows up to that many, then one more, the caret at the
    // end; what is wrong once drawn, empty when nothing: with `lines` lines every line shows whole
    // and nothing is scrolled or left to scroll to; with one more the box keeps its height, scrolls,
    // and shows the caret.
    QString growthLimitFault(QQuickItem* field, int lines);

    // The name a focused item is known by in the tests: its own, or that of the nearest named item
    // around it.
    static QString focusName(QQuickItem* focused);
    // Whether `control` draws its focus ring now: a ring that outlines it, on screen.
    static bool ringShown(QQuickItem* control);
    // Whether the item takes typing (a text box, which shows its focus by its caret).
    static bool takesText(QQuickItem* item);
    // Whether `expected` appear in `names` in this order (other names may come between).
    static bool inOrder(const QStringList& names, const QStringList& expected);
    // Presses Tab (or Shift+Tab) `count` times in the loaded view's window, running `settle` and
    // drawing a frame after each; the names of the items the keyboard reaches. Each control reached
    // that shows no caret must come to draw its focus ring (waited for, a failure of the test if not).
    QStringList tabThrough(int count, bool forward = true, const std::function<void()>& settle = {});

  private:
    std::unique_ptr<QQuickView> view_;
    QString errors_;
};

}  // namespace velmora::testing
