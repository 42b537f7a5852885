#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>

namespace velmora {

// What assistive technology reads of a control of the window: the buttons, check boxes and links our
// views draw (they declare `accessibleControl`) and the buttons and switches of Qt's controls. It
// gives the role, name, description and checked state the view sets, whether the control is disabled,
// shown and focused, and its press or toggle, which runs what a click runs. Qt's generic item
// interface leaves the disabled state out, so a disabled Send would read as pressable. A control is
// a leaf: its name says what its label says.
class AccessibleControl final : public QAccessibleObject, public QAccessibleActionInterface {
  public:
    explicit AccessibleControl(QQuickItem* item);

    // The name or description a view declares on the control itself (`accessibleName`,
    // `accessibleDescription`), read before the attached Accessible ones: Qt's controls overwrite
    // those of their own accord (a password field clears its name when accessibility is turned on
    // after it was made). Empty when it declares none.
    static QString declaredText(const QObject* item, QAccessible::Text t);

    // Makes the window's controls known to Qt's accessibility this way (Qt's other controls as
    // SheetAwareAccessible), once per process.
    static void install();

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QWindow* window() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QQuickItem* item() const;
    // The view's Accessible properties, once it set any.
    QObject* attached() const;
    bool hasOwnMenu() const;
};

}  // namespace velmora
