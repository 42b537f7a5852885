// What assistive technology's press and toggle do to the window's controls: a disabled or hidden
// control refuses them as it refuses a click, and a switch bound to a stored value turns that value
// once per press and stays bound to it, whether it was last turned by the pointer or by its action.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ui/QuickViews.hpp"

namespace velmora {
namespace {

using testing::waitFor;

// Loaded beside the views, so their own controls resolve. Each control counts what reaches its handler in
// `hits`, under its own objectName.
constexpr const char* kControls = R"(
import QtQuick
import QtQuick.Controls.Basic
import Velmora.Chat

Item {
    id: root
    width: 400; height: 400
    property var hits: ({})
    function hit(name) { var h = root.hits; h[name] = (h[name] || 0) + 1; root.hits = h }
    property bool stored: false
    property int writes: 0
    Column {
        HoverButton { objectName: "hover"; accessibleName: "hover"; width: 20; height: 20; onClicked: root.hit(objectName) }
        HoverButton { objectName: "hoverDisabled"; accessibleName: "hoverDisabled"; enabled: false; width: 20; height: 20; onClicked: root.hit(objectName) }
        HoverButton { objectName: "hoverHidden"; accessibleName: "hoverHidden"; visible: false; width: 20; height: 20; onClicked: root.hit(objectName) }
        Item {
            width: 20; height: 20; visible: false
            HoverButton { objectName: "hoverInHidden"; accessibleName: "hoverInHidden"; width: 20; height: 20; onClicked: root.hit(objectName) }
        }
        Button { objectName: "button"; text: "button"; onClicked: root.hit(objectName) }
        Button { objectName: "buttonDisabled"; text: "buttonDisabled"; enabled: false; onClicked: root.hit(objectName) }
        Button { objectName: "buttonHidden"; text: "buttonHidden"; visible: false; onClicked: root.hit(objectName) }
        Switch { objectName: "switchDisabled"; enabled: false; onToggled: root.hit(objectName) }
        Switch {
            objectName: "bound"
            checked: root.stored
            onToggled: { root.stored = checked; root.writes++ }
        }
    }
    Menu {
        id: menu
        objectName: "menu"
        MenuItem { objectName: "item"; text: "item"; onTriggered: root.hit(objectName) }
        MenuItem { objectName: "itemDisabled"; text: "itemDisabled"; enabled: false; onTriggered: root.hit(objectName) }
    }
}
)";

// Builds the controls above in a window of their own and acts on them through Qt's accessibility
// interfaces. The fixture counts handler calls in QML, and the tests read those counts back, since
// doAction itself returns nothing. A failed assertion in SetUp keeps the test body from running;
// TearDown still runs.
struct AccessiblePress : ::testing::Test {
    void SetUp() override {
        testing::QuickRenderHarness::ensureApplication();
        // Switched on before the controls are created, so that they come up as they would with a
        // screen reader already present.
        QAccessible::setActive(true);
        view = std::make_unique<QQuickView>();
        QuickViews::prepareEngine(*view->engine());
        QQmlComponent component(view->engine());
        // The source comes from the string; the address only serves as its base for resolving
        // relative names and as its name in error messages.
        component.setData(kControls, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/AccessiblePressFixture.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        auto* root = qobject_cast<QQuickItem*>(component.create());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        view->setContent(QUrl(), nullptr, root);
        view->show();
        // Showing a window takes effect through events, so the tests begin only once it is really
        // on screen.
        ASSERT_TRUE(waitFor([&] { return view->isExposed(); }));
    }
    void TearDown() override {
        // The window and its controls go while accessibility is still on; switching it off
        // afterwards keeps the setting from reaching later tests.
        view.reset();
        QAccessible::setActive(false);
    }
    QObject* root() const { return view->rootObject(); }
    // Searches by QObject parent, so hidden controls are found too, which the refusal cases rely
    // on. An unknown name gives null.
    QQuickItem* item(const char* name) const { return root()->findChild<QQuickItem*>(name); }
    // A name that was never hit is absent from the map and reads as 0, so a refused press needs no
    // entry of its own.
    int hits(const char* name) const { return root()->property("hits").toMap().value(name).toInt(); }
    // The events handled after the action let whatever it posted finish before the caller reads
    // the counts. An assertion that fails here ends this helper, not the test.
    void act(QQuickItem* control, const QString& action) {
        QAccessibleInterface* at = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(at, nullptr);
        ASSERT_NE(at->actionInterface(), nullptr);
        at->actionInterface()->doAction(action);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QQuickView> view;
};

TEST_F(AccessiblePress, AShownEnabledControlTakesThePressAndADisabledOrHiddenOneRefusesIt) {
    QObject* menu = root()->findChild<QObject*>("menu");
    ASSERT_NE(menu, nullptr);
    // Opened first, because a closed menu's items are not visible and the enabled one would then
    // refuse its press as well.
    menu->setProperty("visible", true);
    ASSERT_TRUE(waitFor([&] { return item("item") && item("item")->isVisible(); }))
        << (item("item") ? "hidden" : "absent") << " open " << menu->property("opened").toBool();
    struct Case {
        const char* name;
        int expected;
    };
    // The enabled menu item comes last, as its press closes the menu: itemDisabled has to be tried
    // while the menu is open, so that only its disabled state can explain the refusal.
    // hoverInHidden is not hidden by its own property but by its parent's.
    for (const Case& c : std::vector<Case>{{"hover", 1},
                                           {"hoverDisabled", 0},
                                           {"hoverHidden", 0},
                                           {"hoverInHidden", 0},
                                           {"button", 1},
                                           {"buttonDisabled", 0},
                                           {"buttonHidden", 0},
                                           {"switchDisabled", 0},
                                           {"itemDisabled", 0},
                                           {"item", 1}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* control = item(c.name);
        ASSERT_NE(control, nullptr);
        act(control, QAccessibleActionInterface::pressAction());
        // A control that must refuse gets both actions and has to stay at 0. One that accepts gets
        // a single press, so a count of exactly 1 also shows that its handler did not run twice.
        if (c.expected == 0) act(control, QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(hits(c.name), c.expected);
    }
    // A menu item's press chooses it, and the menu closes as after a click.
    EXPECT_TRUE(waitFor([&] { return !menu->property("visible").toBool(); }));
    // Closed, the menu's items take no press.
    act(item("item"), QAccessibleActionInterface::pressAction());
    // Counts add up over the test, so this 1 is the press from the loop and the press on the
    // closed menu added nothing.
    EXPECT_EQ(hits("item"), 1);
}

// The switch reads `stored` through a binding and writes it back in onToggled. If turning it
// replaced the binding with a plain value, the first turn would still look right; only a later
// change of `stored` from outside shows the difference, so each step ends with one.
TEST_F(AccessiblePress, ABoundSwitchTurnsItsValueOncePerPressAndStaysBoundAfterPointerAndAction) {
    QQuickItem* toggle = item("bound");
    ASSERT_NE(toggle, nullptr);
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(at, nullptr);
    // A real click at the switch's centre, sent to the window, so it takes the pointer's path and
    // not the accessibility one.
    const auto click = [&] {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                          toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    };
    struct Step {
        const char* how;
        std::function<void()> run;
    };
    // The order puts each action right after a click once, a click right after a press action, and
    // the two actions after each other both ways, so a binding lost through one way of turning
    // shows up in the next.
    const std::vector<Step> steps{
        {"pointer", click},
        {"toggle action", [&] { act(toggle, QAccessibleActionInterface::toggleAction()); }},
        {"press action", [&] { act(toggle, QAccessibleActionInterface::pressAction()); }},
        {"pointer", click},
        {"press action", [&] { act(toggle, QAccessibleActionInterface::pressAction()); }},
        {"toggle action", [&] { act(toggle, QAccessibleActionInterface::toggleAction()); }},
    };
    // Mirrors the fixture: after the first step the value is true with 1 write, after the second
    // false with 2, and after the sixth false with 6.
    bool expected = false;
    int writes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        step.run();
        expected = !expected;
        ++writes;
        EXPECT_EQ(root()->property("stored").toBool(), expected);
        // The changes made directly to `stored` below do not raise this count, since toggled
        // reports a user's turn and not a change through the binding. A press that turned the
        // switch twice would show here even though the value looked unchanged.
        EXPECT_EQ(root()->property("writes").toInt(), writes);
        EXPECT_EQ(toggle->property("checked").toBool(), expected);
        // Asks the accessibility interface for its state anew, so what a screen reader would
        // announce is held to the same value as the switch.
        EXPECT_EQ(at->state().checked, expected);
        // Still bound: the value changed elsewhere turns the drawn switch, and back.
        root()->setProperty("stored", !expected);
        EXPECT_EQ(toggle->property("checked").toBool(), !expected);
        // Puts the value back, so the next step starts from `expected` and its single turn leads
        // to the opposite.
        root()->setProperty("stored", expected);
        EXPECT_EQ(toggle->property("checked").toBool(), expected);
    }
}

}  // namespace
}  // namespace velmora
