#include "app/SingleInstance.hpp"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

namespace velmora {

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), socketName_(QStringLiteral("%1-%2").arg(key).arg(::getuid())) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::becomePrimary() {
    {
        QLocalSocket probe;
        probe.connectToServer(socketName_);
        if (probe.waitForConnected(500)) {
            probe.write("activate\n");
            probe.waitForBytesWritten(500);
            probe.disconnectFromServer();
            return false;
        }
    }
    server_ = std::make_unique<QLocalServer>();
    // Owner only: another user's copy must not reach this one.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName_)) {
        // A socket file left by a copy that crashed: nobody answered it above.
        QLocalServer::removeServer(socketName_);
        if (!server_->listen(socketName_)) return true;  // run anyway: one copy is better than none
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            emit activationRequested();
        }
    });
    return true;
}

}  // namespace velmora
