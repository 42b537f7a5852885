#pragma once

#include <QObject>
#include <QString>

namespace velmora {

// What the local server last reported of its listener, for the banner that tells the user the
// plug-in cannot be heard: failed with the system's reason, or listening. Lives on the GUI thread.
class ServerBindBannerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)

  public:
    explicit ServerBindBannerState(QObject* parent = nullptr);

    bool failed() const { return failed_; }
    QString detail() const { return detail_; }
    // Notifies only when something differs.
    void set(bool failed, const QString& detail);

  signals:
    void changed();

  private:
    bool failed_ = false;
    QString detail_;
};

}  // namespace velmora
