#pragma once

#include <QObject>

class QEvent;

namespace velmora {

// Tells every press of a pointer button in the application's Qt Quick windows, whether or not an
// item takes it: a disabled control takes no press, yet a press on it puts its help text away as a
// press on any other control does. Also tells whether the keyboard or a pointer was used last, so
// that a focus ring shows for focus the keyboard moved and not for focus a click moved. GUI thread;
// one per QML engine, as a singleton.
class PointerPresses : public QObject {
    Q_OBJECT
    // A key other than a modifier alone was pressed in a window after its last pointer press (true
    // before either).
    Q_PROPERTY(bool keyboardLast READ keyboardLast NOTIFY keyboardLastChanged)

  public:
    explicit PointerPresses(QObject* parent = nullptr);
    ~PointerPresses() override;

    bool keyboardLast() const { return keyboardLast_; }

  signals:
    void pressed();
    void keyboardLastChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setKeyboardLast(bool keyboard);

    bool keyboardLast_ = true;
};

}  // namespace velmora
