#include "ui/SheetAwareAccessible.hpp"

#include <QQuickItem>

#include "ui/AccessibleControl.hpp"
#include "ui/SheetTurns.hpp"

namespace velmora {

namespace {

// Qt's own controls that a sheet can stand over: its text fields and its controls (scroll bars, and
// the frames of popups, which no sheet stands over).
bool isQtControl(QObject* object) {
    return object->inherits("QQuickControl") || object->inherits("QQuickTextEdit") ||
           object->inherits("QQuickTextInput");
}

// Set while Qt's own factories are asked for a control's reading, so that this one stands aside.
thread_local bool askingQt = false;

}  // namespace

QAccessibleInterface* SheetAwareAccessible::over(QObject* object) {
    if (askingQt || !qobject_cast<QQuickItem*>(object) || !isQtControl(object)) return nullptr;
    askingQt = true;
    // Qt's reading, made by its own factories (this one stands aside meanwhile) and kept in its
    // cache under an id of its own until this one ends it. The cache then finds the object under this
    // one: it maps an object to the reading it was given last (a build of Qt with its internal checks
    // on would stop at the second entry for one object; the distributions' builds have them off).
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    if (!qt) return nullptr;
    return new SheetAwareAccessible(qt);
}

SheetAwareAccessible::SheetAwareAccessible(QAccessibleInterface* qt)
    : qt_(qt), qtId_(QAccessible::uniqueId(qt)) {}

SheetAwareAccessible::~SheetAwareAccessible() {
    QAccessible::deleteAccessibleInterface(qtId_);
}

bool SheetAwareAccessible::behindASheet() const {
    return SheetTurns::behindASheet(qobject_cast<const QQuickItem*>(qt_->object()));
}

QString SheetAwareAccessible::text(QAccessible::Text t) const {
    const QString declared = AccessibleControl::declaredText(qt_->object(), t);
    return declared.isEmpty() ? qt_->text(t) : declared;
}

void SheetAwareAccessible::setText(QAccessible::Text t, const QString& text) {
    if (!behindASheet()) qt_->setText(t, text);
}

QAccessible::State SheetAwareAccessible::state() const {
    QAccessible::State s = qt_->state();
    if (behindASheet()) s.invisible = true;
    return s;
}

void* SheetAwareAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return qtActions() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    if (type == QAccessible::EditableTextInterface)
        return qt_->editableTextInterface() ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
    return qt_->interface_cast(type);
}

QStringList SheetAwareAccessible::actionNames() const {
    return qtActions() ? qtActions()->actionNames() : QStringList();
}

QString SheetAwareAccessible::localizedActionName(const QString& name) const {
    return qtActions() ? qtActions()->localizedActionName(name) : QString();
}

QString SheetAwareAccessible::localizedActionDescription(const QString& name) const {
    return qtActions() ? qtActions()->localizedActionDescription(name) : QString();
}

void SheetAwareAccessible::doAction(const QString& actionName) {
    if (qtActions() && !behindASheet()) qtActions()->doAction(actionName);
}

QStringList SheetAwareAccessible::keyBindingsForAction(const QString& actionName) const {
    return qtActions() ? qtActions()->keyBindingsForAction(actionName) : QStringList();
}

void SheetAwareAccessible::deleteText(int startOffset, int endOffset) {
    if (auto* editing = qtEditing()) editing->deleteText(startOffset, endOffset);
}

void SheetAwareAccessible::insertText(int offset, const QString& text) {
    if (auto* editing = qtEditing()) editing->insertText(offset, text);
}

void SheetAwareAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    if (auto* editing = qtEditing()) editing->replaceText(startOffset, endOffset, text);
}

}  // namespace velmora
