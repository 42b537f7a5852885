#include "app/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace velmora {

namespace {

// The one-at-a-time hold on deciding which copy is the first: an exclusive lock on a file of the
// user's own, taken before the probe and let go once this copy listens or has handed over. The
// system lets go of it when the holder ends, however it ends. Without the file (it cannot be made or
// locked) the copy decides alone, as it would without the lock.
class DecisionLock {
  public:
    explicit DecisionLock(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // A file another user made in the shared folder is not waited on: its owner could hold it
        // for ever.
        struct stat made {};
        if (::fstat(fd_, &made) != 0 || !S_ISREG(made.st_mode) || made.st_uid != ::getuid()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);  // the holder only probes and listens, each bounded
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~DecisionLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DecisionLock(const DecisionLock&) = delete;
    DecisionLock& operator=(const DecisionLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), socketName_(QStringLiteral("%1-%2").arg(key).arg(::getuid())) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::becomePrimary() {
    // Two copies started together would both find nobody listening and both listen: the probe and
    // the listen are one step under the lock.
    // Beside the socket, in the one folder every copy finds the same way, whatever its environment.
    const DecisionLock decision(QDir(QDir::tempPath()).filePath(socketName_ + QStringLiteral(".lock")));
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
