/*
 * Loads a QML view into a QQuickView drawn in software, sends it pointer, wheel and key events,
 * and measures the frames it grabs. Waiting rests on turnUntil, which repeats a small action and a
 * turn of the event loop until a condition holds or real time runs out: waitFor sleeps in between,
 * renderUntil draws a frame. The view made by load is the state that lookups, grabs and tabbing
 * share, while the static helpers work on the items or images they are handed. Pixel measurements
 * map an item to the scene, then scale by the frame's device pixel ratio. SteppedAnimations stands
 * beside the harness and replaces the thread's animation clock.
 */
#include "QuickRenderHarness.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRectF>
#include <QSGRendererInterface>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include <gtest/gtest.h>
#include <vector>

#include "ui/QuickViews.hpp"

namespace velmora::testing {

// Does nothing when an application exists, so the first caller decides. The order matters: Qt
// reads the platform name while the application is constructed, and the graphics API has to be
// chosen before the first Quick window. A platform already set in the environment wins over the
// offscreen one.
void QuickRenderHarness::ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives,
    // which is past the end of this function.
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the test program: Qt must not be torn down between tests.
    new QGuiApplication(argc, argv);
}

QuickRenderHarness::QuickRenderHarness() {
    ensureApplication();
}

QuickRenderHarness::~QuickRenderHarness() = default;

// A second call replaces the earlier view, so pointers to its items dangle afterwards. After a
// failure the new view stays in place without a root object: root() and find() then give null, and
// errors() tells why.
bool QuickRenderHarness::load(const QString& viewName, const QVariantMap& properties, int width, int height) {
    view_ = std::make_unique<QQuickView>();
    QuickViews::prepareEngine(*view_->engine());
    // The root item takes the window's size, so width and height set the layout the view is tested
    // at.
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    // Has to come before setSource, which creates the root object: required properties must have
    // their values at creation.
    view_->setInitialProperties(properties);
    view_->resize(width, height);
    view_->setSource(QuickViews::viewUrl(viewName));
    errors_.clear();
    for (const auto& error : view_->errors()) errors_ += error.toString() + "\n";
    // Nothing here waits for a source that loads later, so a status of Loading counts as a failure
    // too.
    if (view_->status() != QQuickView::Ready || !view_->rootObject()) return false;
    view_->show();
    return true;
}

QObject* QuickRenderHarness::root() const {
    return view_ ? static_cast<QObject*>(view_->rootObject()) : nullptr;
}

// Follows QObject parents at any depth and finds hidden objects too, but not the root itself.
// findShown walks the visual tree instead, starting with the root.
QObject* QuickRenderHarness::find(const QString& objectName) const {
    QObject* r = root();
    return r ? r->findChild<QObject*>(objectName) : nullptr;
}

QQuickItem* QuickRenderHarness::findShown(const QString& objectName) const {
    // Depth first, in the order of childItems. isVisible already takes the ancestors into account,
    // and a hidden item ends the search of its whole branch; an item with opacity 0 still counts
    // as shown. The lambda is held in a std::function so that it can call itself by name.
    std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* at) -> QQuickItem* {
        if (!at || !at->isVisible()) return nullptr;
        if (at->objectName() == objectName) return at;
        for (QQuickItem* child : at->childItems())
            if (auto* found = search(child)) return found;
        return nullptr;
    };
    return search(qobject_cast<QQuickItem*>(root()));
}

bool QuickRenderHarness::setSystemAppearance(bool dark) {
    if (!view_) return false;
    // The window's palette is reached as a plain QObject through the property system, and each
    // role is then set by its QML name.
    auto* palette = qvariant_cast<QObject*>(view_->property("palette"));
    if (!palette) return false;
    const QColor window = dark ? QColor(36, 36, 38) : QColor(239, 239, 239);
    const QColor base = dark ? QColor(28, 28, 30) : QColor(255, 255, 255);
    const QColor text = dark ? QColor(240, 240, 240) : QColor(0, 0, 0);
    const std::vector<std::pair<const char*, QColor>> roles{
        {"window", window},
        {"button", window},
        {"base", base},
        {"alternateBase", window},
        {"windowText", text},
        {"text", text},
        {"buttonText", text},
        {"placeholderText", dark ? QColor(140, 140, 140) : QColor(120, 120, 120)},
        {"light", dark ? QColor(70, 70, 72) : QColor(255, 255, 255)},
        {"midlight", dark ? QColor(60, 60, 62) : QColor(202, 202, 202)},
        {"mid", dark ? QColor(50, 50, 52) : QColor(184, 184, 184)},
        {"dark", dark ? QColor(20, 20, 22) : QColor(159, 159, 159)},
        {"shadow", dark ? QColor(0, 0, 0) : QColor(118, 118, 118)},
        {"highlight", dark ? QColor(10, 95, 160) : QColor(48, 140, 198)},
        {"highlightedText", QColor(255, 255, 255)},
        {"toolTipBase", dark ? QColor(50, 50, 52) : QColor(255, 255, 220)},
        {"toolTipText", text},
    };
    // setProperty returns false for a name the object does not declare. The loop stops there, with
    // the roles before it already changed.
    for (const auto& [role, colour] : roles)
        if (!palette->setProperty(role, colour)) return false;
    return true;
}

// Compares whole pixel values, so a difference of one step in one channel counts. Two null images
// have equal sizes and give 0, not -1.
int QuickRenderHarness::differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// The order of the colours does not matter, since the lighter goes on top; alpha is ignored. White
// on black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
double QuickRenderHarness::contrastRatio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve for a channel of 0 to 255. Channel 10 is 0.0392 and takes the
        // straight part, giving about 0.003; channel 11 is 0.0431 and takes the power.
        auto linear = [](int channel) {
            const double v = channel / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double QuickRenderHarness::scrollBarContrast(QQuickItem* bar, const QImage& frame) {
    auto* handle = bar ? bar->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!bar || !bar->isVisible() || !handle) return 0;
    // The most frequent colour, so a few blended pixels do not shift the result as an average
    // would. On a tie the lowest pixel value wins, since the map is sorted and max_element keeps
    // the first. The list must not be empty: there would be no element to read.
    auto commonest = [](const std::vector<QRgb>& pixels) {
        std::map<QRgb, int> counts;
        for (QRgb pixel : pixels) ++counts[pixel];
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return QColor::fromRgb(most->first);
    };
    const double scale = frame.devicePixelRatio();
    const QRectF drawn = handle->mapRectToScene(QRectF(0, 0, handle->width(), handle->height()));
    // Built from two corners, and QRect counts both: at scale 1 a handle from x 390 to 396 gets a
    // width of 7, a centre of 393, and a column beside it at 388.
    const QRect at((drawn.topLeft() * scale).toPoint(), (drawn.bottomRight() * scale).toPoint());
    // Rows clear of the rounded ends; beside: a pixel and a half clear of the handle's side.
    std::vector<QRgb> onHandle, beside;
    // The left edge must leave room for the column two pixels beside it. Rows start one handle
    // width below the top and end one above the bottom: with a width of 7 and y from 10 to 110,
    // rows 17 to 102 are read. A handle shorter than about two widths has no such rows and yields
    // 0.
    if (at.left() >= 2 && at.center().x() < frame.width())
        for (int y = std::max(0, at.top() + at.width());
             y < std::min(frame.height(), at.bottom() - at.width()); ++y) {
            onHandle.push_back(frame.pixel(at.center().x(), y));
            beside.push_back(frame.pixel(at.left() - 2, y));
        }
    return onHandle.empty() ? 0 : contrastRatio(commonest(onHandle), commonest(beside));
}

// Draws the scene with and without the item and compares the two. The scene must otherwise stand
// still, since whatever else changes inside the item's area between the two grabs is counted too.
int QuickRenderHarness::pixelsItDraws(QQuickItem& item, int gap) {
    const QImage with = grab();
    const qreal opacity = item.opacity();
    // Opacity rather than visibility, because positioners close the gap left by an invisible item,
    // and the neighbours would then move and be counted. The item's children fade with it, so what
    // they draw inside its bounds counts as its own.
    item.setOpacity(0);
    const QImage without = grab();
    item.setOpacity(opacity);
    const qreal ratio = with.devicePixelRatio();
    const QRectF scene = item.mapRectToScene(item.boundingRect());
    // Widened to whole pixels, then cut to both images so that no read falls outside them. An item
    // off the window, or a null image, leaves an empty area and a count of 0.
    const QRect area =
        QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect() & with.rect() & without.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count +=
                std::abs(with.pixelColor(x, y).lightness() - without.pixelColor(x, y).lightness()) >= gap;
    return count;
}

// Maps both ends of the top edge, so rotations of the ancestors count as well. Scene y grows
// downwards, which makes clockwise positive: an edge 10 wide turned a quarter clockwise runs from
// (0, 0) to (0, 10), and atan2(10, 0) is 90 degrees. Results lie between -180 and 180.
qreal QuickRenderHarness::drawnAngle(const QQuickItem& item) {
    const QPointF start = item.mapToScene(QPointF(0, 0));
    const QPointF end = item.mapToScene(QPointF(item.width(), 0));
    return std::atan2(end.y() - start.y(), end.x() - start.x()) * 180 / M_PI;
}

// Events go first so that changes already posted are in the frame. Without a view the image is
// null.
QImage QuickRenderHarness::grab() {
    QCoreApplication::processEvents();
    return view_ ? view_->grabWindow() : QImage();
}

namespace {

// The condition is tested before the clock, so one that already holds succeeds without a turn, and
// the last turn is still judged before time is called. The bound is checked between turns only: a
// slow turn can overrun it.
bool turnUntil(const std::function<bool()>& done, int ms, const std::function<void()>& turn) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        turn();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

// The short sleep keeps the wait from spinning and leaves the processor to other threads whose
// replies it may be waiting for. No view is needed.
bool waitFor(const std::function<bool()>& done, int ms) {
    return turnUntil(done, ms, [] { QThread::msleep(2); });
}

bool QuickRenderHarness::renderUntil(const std::function<bool()>& done, int ms) {
    return turnUntil(done, ms, [this] { grab(); });
}

std::filesystem::path QuickRenderHarness::screensFolder() {
    // The base folder is a macro set by the build. Creating a folder that exists is no error, so
    // each caller can ask for it anew.
    std::filesystem::path folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path QuickRenderHarness::writeScreenshot(const QString& name) {
    auto path = screensFolder() / (name.toStdString() + ".png");
    grab().save(QString::fromStdString(path.string()), "PNG");
    return path;
}

namespace {

// Input events carry rising time stamps half a second apart, as a real device's would for separate
// gestures: two clicks never make a double click.
ulong nextStamp() {
    // One counter for the whole process, so stamps go on rising from test to test. Press and
    // release each take one: a first click gets 5500 and 6000, the next 6500 and 7000, which puts
    // the two presses 1000 ms apart.
    static ulong stamp = 5000;
    return stamp += 500;
}

}  // namespace

// The animation system measures the time from its last tick and restarts its measure whenever no
// animation runs: one endless animation keeps it running, so each step is one tick of exactly the
// time given, and an animation started between ticks gets the whole of the next.
// Until the system runs this driver it measures real time (a view's animation that only waits, such
// as a scroll bar's pause before it fades, keeps it on a timer of real time). It starts the driver
// once the endless animation reaches it, a turn or two of posted events later, at the real time of
// that moment: whatever real time went by since its last measure would land in the next tick. So the
// clock waits for the driver to run and takes that time up in a tick of its own, before any animation
// of the test starts.
SteppedAnimations::SteppedAnimations() : keepRunning_(std::make_unique<QVariantAnimation>()) {
    // Installed before the endless animation starts, so that the animation system finds this
    // driver when it begins to run.
    install();
    keepRunning_->setStartValue(0.0);
    keepRunning_->setEndValue(1.0);
    keepRunning_->setDuration(1000);
    keepRunning_->setLoopCount(-1);
    keepRunning_->start();
    EXPECT_TRUE(waitFor([this] { return isRunning(); }))
        << "the animation system never ran the stepped clock";
    step(0);
}

// The endless animation stops while this driver is still in place; uninstalling then gives the
// thread its default driver back, and later animations follow real time again.
SteppedAnimations::~SteppedAnimations() {
    keepRunning_->stop();
    uninstall();
}

// Time adds up over the calls: step(100) and then step(50) make elapsed() report 100 and then 150.
// The second round of events delivers what the tick set off.
void SteppedAnimations::step(int ms) {
    QCoreApplication::processEvents();
    time_ += ms;
    advance();
    QCoreApplication::processEvents();
}

// Unlike step, it handles no events before the tick, so an animation whose start is still pending
// is not begun first.
void SteppedAnimations::stall(int ms) {
    time_ += ms;
    advance();
    QCoreApplication::sendPostedEvents();
}

void QuickRenderHarness::click(QQuickItem* target) {
    // ASSERT_NE leaves only this function: the test is marked as failed but its body runs on. The
    // other input helpers behave alike.
    ASSERT_NE(target, nullptr);
    clickAt(target, QPointF(target->width() / 2, target->height() / 2));
}

// The event goes to the window, not to the target, so an item lying on top at that point gets the
// click, as it would from a user. The target must already be in a window.
void QuickRenderHarness::clickAt(QQuickItem* target, QPointF local) {
    ASSERT_NE(target, nullptr);
    auto* window = target->window();
    const QPointF at = target->mapToScene(local);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The last button argument is the state after the event: left held once pressed, none once
        // released.
        QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        event.setTimestamp(nextStamp());
        QCoreApplication::sendEvent(window, &event);
    }
    QCoreApplication::processEvents();
}

void QuickRenderHarness::hoverAt(QQuickItem* target, QPointF local) {
    ASSERT_NE(target, nullptr);
    auto* window = target->window();
    const QPointF at = target->mapToScene(local);
    QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    move.setTimestamp(nextStamp());
    QCoreApplication::sendEvent(window, &move);
    QCoreApplication::processEvents();
}

void QuickRenderHarness::wheelAt(QQuickItem* target, QPointF local, int notches) {
    ASSERT_NE(target, nullptr);
    auto* window = target->window();
    const QPointF at = target->mapToScene(local);
    // Qt counts a wheel in eighths of a degree, 120 to a usual notch, so 2 notches send 240 and -1
    // sends -120. The pixel delta stays empty and there is no scroll phase, as with a plain mouse
    // wheel.
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(nextStamp());
    QCoreApplication::sendEvent(window, &wheel);
    QCoreApplication::processEvents();
}

// Starts at the parent, so a field that is itself a flickable is not its own box. The class is
// matched by name because its header is private to Qt; derived types such as ListView match as
// well.
QQuickItem* QuickRenderHarness::viewportOf(QQuickItem* field) {
    for (QQuickItem* at = field ? field->parentItem() : nullptr; at; at = at->parentItem())
        if (at->inherits("QQuickFlickable")) return at;
    return nullptr;
}

bool QuickRenderHarness::caretInView(QQuickItem* field) {
    QQuickItem* viewport = viewportOf(field);
    if (!viewport) return false;
    const QRectF caret = field->mapRectToScene(field->property("cursorRectangle").toRectF());
    const QRectF box = viewport->mapRectToScene(QRectF(0, 0, viewport->width(), viewport->height()));
    // Half a pixel of slack absorbs fractional positions. A field without a cursorRectangle yields
    // an empty rectangle and fails on the height. Sideways, the caret's left edge alone decides.
    return caret.height() > 0 && caret.top() >= box.top() - 0.5 && caret.bottom() <= box.bottom() + 0.5 &&
           caret.left() >= box.left() - 0.5 && caret.left() <= box.right() + 0.5;
}

// Replaces the field's text and leaves it with one line more than the limit. The field is driven
// by property and method names, so it must offer those of a QML TextEdit.
QString QuickRenderHarness::growthLimitFault(QQuickItem* field, int lines) {
    QQuickItem* viewport = viewportOf(field);
    if (!viewport) return QStringLiteral("the field scrolls in no box");
    field->forceActiveFocus();
    const auto type = [&](int count) {
        QStringList text;
        for (int i = 1; i <= count; ++i) text << QStringLiteral("line %1").arg(i);
        field->setProperty("text", text.join('\n'));
        field->setProperty("cursorPosition", text.join('\n').size());
    };
    // Computed anew at each call, since the box may still be growing while frames are drawn.
    const auto box = [&] {
        return viewport->mapRectToScene(QRectF(0, 0, viewport->width(), viewport->height()));
    };
    const auto lineAt = [&](int position) {
        QRectF rect;
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                  Q_ARG(int, position));
        return field->mapRectToScene(rect);
    };
    const auto scrolled = [&] { return viewport->property("contentY").toReal(); };

    // Every line whole inside the box, nothing scrolled and nothing left to scroll to.
    type(lines);
    const int length = field->property("text").toString().size();
    // A lineCount equal to the lines typed also rules out one that wrapped in a narrow field.
    const auto wholeAndStill = [&] {
        const QRectF first = lineAt(0);
        const QRectF last = lineAt(length);
        return field->property("lineCount").toInt() == lines && std::abs(scrolled()) < 0.5 &&
               first.top() >= box().top() - 0.5 && last.bottom() <= box().bottom() + 0.5 &&
               viewport->property("contentHeight").toReal() <= viewport->height() + 0.5;
    };
    if (!renderUntil(wholeAndStill, 5000))
        return QStringLiteral(
                   "%1 lines: box %2 px high, content %3 px, scrolled %4 px, last line ends at %5 of %6")
            .arg(lines)
            .arg(viewport->height())
            .arg(viewport->property("contentHeight").toReal())
            .arg(scrolled())
            .arg(lineAt(length).bottom() - box().top())
            .arg(box().height());
    // Taken only once the full text has settled: this is the height that the extra line must not
    // change.
    const qreal height = viewport->height();

    // One line more: the box keeps its height, scrolls, and shows the caret at the end.
    type(lines + 1);
    // The three are judged at the same turn, so a box that scrolls but has also grown does not
    // pass.
    if (!renderUntil(
            [&] {
                return scrolled() > 0.5 && caretInView(field) && std::abs(viewport->height() - height) < 0.5;
            },
            5000))
        return QStringLiteral("%1 lines: box %2 px high (%3 with %4), scrolled %5 px, caret %6")
            .arg(lines + 1)
            .arg(viewport->height())
            .arg(height)
            .arg(lines)
            .arg(scrolled())
            .arg(caretInView(field) ? "in view" : "out of view");
    return {};
}

// Keeps the best value because a bar may fade again between frames. The condition draws and
// measures its own frame, apart from those renderUntil draws between tests. On a timeout the
// result is below `wanted`, and `frame` holds the last frame measured, not necessarily the best.
double QuickRenderHarness::highestScrollBarContrast(QQuickItem* bar, double wanted, QImage* frame) {
    double best = 0;
    renderUntil([&] {
        QImage drawn = grab();
        best = std::max(best, scrollBarContrast(bar, drawn));
        if (frame) *frame = std::move(drawn);
        return best >= wanted;
    });
    return best;
}

// Focus often sits on an unnamed inner item, so the walk goes up to the first name; null, or no
// name on the way, gives an empty string.
QString QuickRenderHarness::focusName(QQuickItem* focused) {
    for (QQuickItem* at = focused; at; at = at->parentItem())
        if (!at->objectName().isEmpty()) return at->objectName();
    return {};
}

bool QuickRenderHarness::ringShown(QQuickItem* control) {
    std::function<bool(QQuickItem*)> search = [&](QQuickItem* at) {
        for (QQuickItem* child : at->childItems()) {
            // The ring must name this very control in its `control` property, so the ring of
            // another control nested inside does not count.
            if (child->objectName() == "focusRing" && child->isVisible() &&
                child->property("control").value<QQuickItem*>() == control)
                return true;
            if (search(child)) return true;
        }
        return false;
    };
    return control && search(control);
}

// An undeclared property reads as an invalid value, which is how items without a caret drop out; a
// missing readOnly reads as false. The item must not be null.
bool QuickRenderHarness::takesText(QQuickItem* item) {
    return item->property("cursorPosition").isValid() && !item->property("readOnly").toBool();
}

// One pass, each name used at most once. For names a, x, b the order a, b is met, since `at`
// reaches 2; for b, a it stops at 1. An empty expectation is met by any list.
bool QuickRenderHarness::inOrder(const QStringList& names, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& name : names)
        if (at < expected.size() && name == expected[at]) ++at;
    return at == expected.size();
}

// Needs a loaded view. The result has `count` entries, an empty one where nothing had focus or no
// name was found. `settle` can run several times per key, as the wait for a ring repeats it; while
// a SteppedAnimations lives, it is the place to step, or an animated reveal would stand still.
QStringList QuickRenderHarness::tabThrough(int count, bool forward, const std::function<void()>& settle) {
    QQuickWindow* window = view_.get();
    const auto settled = [&] {
        if (settle) settle();
        grab();
    };
    // The window has the keyboard, as a window the user is in: its content takes it if nothing has.
    if (!window->activeFocusItem()) window->contentItem()->forceActiveFocus();
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Qt reports Shift+Tab as a key of its own, Backtab, with Shift still held.
        QTest::keyClick(window, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        settled();
        QQuickItem* focused = window->activeFocusItem();
        names << focusName(focused);
        if (!focused || takesText(focused)) continue;
        // (A control's ring is drawn once its reveal is through: waited for, not assumed.)
        const bool ring = waitFor([&] {
            settled();
            return ringShown(focused) || (focused->parentItem() && ringShown(focused->parentItem()));
        });
        // Does not end the loop, so one run names each control found without a ring.
        if (!ring) ADD_FAILURE() << "no focus ring on " << names.back().toStdString();
    }
    return names;
}

}  // namespace velmora::testing
