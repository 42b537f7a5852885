#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace velmora {

// One running copy of the application per user: the first copy listens on a per-user local
// socket; a later copy asks it to bring its window forward and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // `key` names the socket; the user's id is added to it.
    explicit SingleInstance(const QString& key = "velmora", QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy (it now listens); false after asking the first to come
    // forward.
    bool becomePrimary();
    QString socketName() const { return socketName_; }

  signals:
    // The first copy: another copy was started.
    void activationRequested();

  private:
    QString socketName_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace velmora
