#pragma once

#include <QObject>
#include <QString>

namespace velmora {

// What the window shows of the input shield: whether it is up while the assistant drives Logic,
// and the text the shield carries. Lives on the GUI thread; the shield tells it each change there.
class InputShieldIndicator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool raised READ raised NOTIFY raisedChanged)
    Q_PROPERTY(QString label READ label CONSTANT)

  public:
    explicit InputShieldIndicator(QObject* parent = nullptr);

    bool raised() const { return raised_; }
    QString label() const;
    // Notifies only when the value changes.
    void setRaised(bool raised);

  signals:
    void raisedChanged();

  private:
    bool raised_ = false;
};

}  // namespace velmora
