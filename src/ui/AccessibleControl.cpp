#include "ui/AccessibleControl.hpp"

#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QVariant>

#include "ui/SheetAwareAccessible.hpp"
#include "ui/SheetTurns.hpp"

namespace velmora {

namespace {

// The Accessible properties a view set on the item, if it set any: Qt keeps them in an object of
// this class among the item's children.
QObject* accessibleAttached(QQuickItem* item) {
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
    return nullptr;
}

// A button of Qt's controls (Button, Switch, CheckBox).
bool isToolkitButton(QObject* object) {
    return object->inherits("QQuickAbstractButton");
}

// Our controls declare themselves from their making on: Qt may ask for an item's interface before the
// view's Accessible properties are set, and keeps the one it got.
bool isOwnControl(QQuickItem* item) {
    return item->metaObject()->indexOfProperty("accessibleControl") >= 0 &&
           item->property("accessibleControl").toBool();
}

QAccessibleInterface* controlFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return nullptr;
    if (isOwnControl(item) || isToolkitButton(item)) return new AccessibleControl(item);
    // Qt's other controls keep Qt's reading, told what a sheet stands over.
    return SheetAwareAccessible::over(item);
}

// The view that shows the item: a view inside a widget draws into a window that is never shown, and
// the widget's window is the one seen.
QWindow* shownWindow(QQuickItem* item, QPoint* offset) {
    QQuickWindow* scene = item->window();
    if (!scene) return nullptr;
    QWindow* shown = QQuickRenderControl::renderWindowFor(scene, offset);
    return shown ? shown : scene;
}

}  // namespace

AccessibleControl::AccessibleControl(QQuickItem* item) : QAccessibleObject(item) {}

QString AccessibleControl::declaredText(const QObject* item, QAccessible::Text t) {
    const char* property = t == QAccessible::Name          ? "accessibleName"
                           : t == QAccessible::Description ? "accessibleDescription"
                                                           : nullptr;
    if (!item || !property || item->metaObject()->indexOfProperty(property) < 0) return {};
    return item->property(property).toString();
}

void AccessibleControl::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&controlFactory);
        return true;
    }();
    (void)installed;
}

QQuickItem* AccessibleControl::item() const {
    return static_cast<QQuickItem*>(object());
}

QObject* AccessibleControl::attached() const {
    QQuickItem* self = item();
    return self ? accessibleAttached(self) : nullptr;
}

// The nearest item above that lists this one among its accessible children, else the window.
QAccessibleInterface* AccessibleControl::parent() const {
    QQuickItem* self = item();
    if (!self) return nullptr;
    for (QQuickItem* above = self->parentItem(); above; above = above->parentItem()) {
        QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(above);
        if (candidate && candidate->indexOfChild(this) >= 0) return candidate;
    }
    return self->window() ? QAccessible::queryAccessibleInterface(self->window()) : nullptr;
}

QWindow* AccessibleControl::window() const {
    QQuickItem* self = item();
    return self ? shownWindow(self, nullptr) : nullptr;
}

QString AccessibleControl::text(QAccessible::Text t) const {
    QQuickItem* self = item();
    if (!self) return {};
    QObject* given = attached();
    switch (t) {
        case QAccessible::Name: {
            if (const QString declared = declaredText(self, t); !declared.isEmpty()) return declared;
            const QString name = given ? given->property("name").toString() : QString();
            return !name.isEmpty() || !isToolkitButton(self) ? name : self->property("text").toString();
        }
        case QAccessible::Description:
            if (const QString declared = declaredText(self, t); !declared.isEmpty()) return declared;
            return given ? given->property("description").toString() : QString();
        default:
            return {};
    }
}

QRect AccessibleControl::rect() const {
    QQuickItem* self = item();
    QPoint offset;
    QWindow* shown = self ? shownWindow(self, &offset) : nullptr;
    if (!shown) return {};
    const QRectF inScene = self->mapRectToScene(QRectF(0, 0, self->width(), self->height()));
    return inScene.toAlignedRect().translated(shown->mapToGlobal(offset));
}

QAccessible::Role AccessibleControl::role() const {
    QQuickItem* self = item();
    if (!self) return QAccessible::NoRole;
    QObject* given = attached();
    const auto role =
        given ? static_cast<QAccessible::Role>(given->property("role").toInt()) : QAccessible::NoRole;
    if (role != QAccessible::NoRole || !isToolkitButton(self)) return role;
    if (self->inherits("QQuickMenuItem")) return QAccessible::MenuItem;
    return self->property("checkable").toBool() ? QAccessible::CheckBox : QAccessible::Button;
}

QAccessible::State AccessibleControl::state() const {
    QAccessible::State s;
    QQuickItem* self = item();
    if (!self) {
        s.invalid = true;
        return s;
    }
    QWindow* shown = shownWindow(self, nullptr);
    // Behind a sheet a control is dimmed and out of reach: not shown, as far as anyone can use it.
    if (!shown || !shown->isVisible() || !self->isVisible() || qFuzzyIsNull(self->opacity()) ||
        SheetTurns::behindASheet(self))
        s.invisible = true;
    s.disabled = !self->isEnabled();
    s.focusable = self->activeFocusOnTab() && self->isEnabled();
    s.focused = self->hasActiveFocus();
    if (isToolkitButton(self)) {
        s.checkable = self->property("checkable").toBool();
        s.checked = self->property("checked").toBool();
    } else if (QObject* given = attached()) {
        s.checkable = given->property("checkable").toBool() || role() == QAccessible::CheckBox;
        s.checked = given->property("checked").toBool();
    }
    return s;
}

void* AccessibleControl::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return QAccessibleObject::interface_cast(type);
}

// A control with a menu of its own (a secondary click opens it) offers that menu too.
bool AccessibleControl::hasOwnMenu() const {
    QQuickItem* self = item();
    return self && isOwnControl(self) && self->metaObject()->indexOfProperty("contextMenu") >= 0 &&
           self->property("contextMenu").value<QObject*>() != nullptr;
}

QStringList AccessibleControl::actionNames() const {
    QStringList names;
    if (role() == QAccessible::CheckBox || role() == QAccessible::RadioButton) names << toggleAction();
    names << pressAction();
    if (hasOwnMenu()) names << showMenuAction();
    return names;
}

// Runs what a click on the control runs; a disabled or hidden control, or one behind a sheet, does
// nothing, as a click on it would not.
void AccessibleControl::doAction(const QString& actionName) {
    QQuickItem* self = item();
    if (!self || !self->isEnabled() || !self->isVisible() || SheetTurns::behindASheet(self)) return;
    const bool toggles = role() == QAccessible::CheckBox || role() == QAccessible::RadioButton;
    const bool toggle = toggles && actionName == toggleAction();
    if (actionName == showMenuAction() && hasOwnMenu()) {
        QMetaObject::invokeMethod(self, "showContextMenu");
        return;
    }
    if (actionName != pressAction() && !toggle) return;
    if (isToolkitButton(self)) {
        // As a click: a checkable button turns first, then tells of the turn and of the click.
        if (self->property("checkable").toBool()) {
            QMetaObject::invokeMethod(self, "toggle");
            QMetaObject::invokeMethod(self, "toggled");
        }
        QMetaObject::invokeMethod(self, "clicked");
        return;
    }
    // The view's own handler (`Accessible.onPressAction`, `Accessible.onToggleAction`).
    if (QObject* given = attached())
        QMetaObject::invokeMethod(given, toggle ? "toggleAction" : "pressAction");
}

}  // namespace velmora
