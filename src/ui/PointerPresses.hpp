#pragma once

#include <QObject>

class QEvent;

namespace velmora {

// Tells every press of a pointer button in the application's Qt Quick windows, whether or not an
// item takes it: a disabled control takes no press, yet a press on it puts its help text away as a
// press on any other control does. GUI thread; one per QML engine, as a singleton.
class PointerPresses : public QObject {
    Q_OBJECT

  public:
    explicit PointerPresses(QObject* parent = nullptr);
    ~PointerPresses() override;

  signals:
    void pressed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmora
