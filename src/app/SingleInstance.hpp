#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace velmora {

// One running copy of the application per user: the first copy listens on a local socket in a folder
// of the user's own under the temporary folder; a later copy asks it to bring its window forward and
// then ends. Where no such folder can be had, every copy runs (and says so in the log).
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // `key` names the folder of the socket; the user's id is added to it.
    explicit SingleInstance(const QString& key = "velmora", QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy (it now listens) or runs without the check; false after
    // asking the first to come forward.
    bool becomePrimary();
    // The socket's path once becomePrimary has found the folder; empty before and without one.
    QString socketName() const { return socketName_; }

  signals:
    // The first copy: another copy was started.
    void activationRequested();

  private:
    QString folderName_;
    QString socketName_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace velmora
