#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>

namespace velmora {

// What assistive technology reads of one of Qt's own controls in the window (a text field, a scroll
// bar): Qt's own reading of it, except that while a sheet is up over it, it is read as not shown and
// its actions and edits of its text do nothing, as it is dimmed and out of a click's reach; and a name or
// description the view declares on it (AccessibleControl::declaredText) is read before Qt's. Holds Qt's
// reading and ends it with itself.
class SheetAwareAccessible final : public QAccessibleInterface,
                                   public QAccessibleActionInterface,
                                   public QAccessibleEditableTextInterface {
  public:
    // Made for `object` when it is such a control, over the reading Qt's own factories give it; null
    // otherwise, and then Qt's reading is the object's.
    static QAccessibleInterface* over(QObject* object);
    ~SheetAwareAccessible() override;

    bool isValid() const override { return qt_->isValid(); }
    QObject* object() const override { return qt_->object(); }
    QWindow* window() const override { return qt_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match = QAccessible::AllRelations) const override {
        return qt_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return qt_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return qt_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return qt_->parent(); }
    QAccessibleInterface* child(int index) const override { return qt_->child(index); }
    int childCount() const override { return qt_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return qt_->indexOfChild(child); }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override { return qt_->rect(); }
    QAccessible::Role role() const override { return qt_->role(); }
    QAccessible::State state() const override;
    QColor foregroundColor() const override { return qt_->foregroundColor(); }
    QColor backgroundColor() const override { return qt_->backgroundColor(); }
    void virtual_hook(int id, void* data) override { qt_->virtual_hook(id, data); }
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    QString localizedActionName(const QString& name) const override;
    QString localizedActionDescription(const QString& name) const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

  private:
    explicit SheetAwareAccessible(QAccessibleInterface* qt);
    bool behindASheet() const;
    QAccessibleActionInterface* qtActions() const { return qt_->actionInterface(); }
    // Qt's editing of the control's text, while no sheet is up over it; null otherwise or when it has none.
    QAccessibleEditableTextInterface* qtEditing() const {
        return behindASheet() ? nullptr : qt_->editableTextInterface();
    }

    QAccessibleInterface* qt_;
    QAccessible::Id qtId_;
};

}  // namespace velmora
