#include "app/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The one-at-a-time hold on deciding which copy is the first: an exclusive lock on a file of the
// user's own, taken before the probe and let go once this copy listens or has handed over. The
// system lets go of it when the holder ends, however it ends. Without the file (it cannot be made or
// locked) the copy decides alone, as it would without the lock. The lock needs only reading: a file
// made under a narrow umask (readable by its owner alone) still serves every later copy.
class DecisionLock {
  public:
    explicit DecisionLock(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        fd_ = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

// Makes the folder at `path` for this user alone (mode 0700) when it is not there, and tells whether
// what is there now is such a folder: a folder, not a link, owned by this user and closed to everyone
// else. Otherwise `why` says what is wrong with it. The temporary folder is shared: anyone may have
// put something at the path first, and only a folder of this user's own keeps the socket and the
// lock from other users. A folder of the user's own that others cannot use but that lacks some of the
// owner's own rights (made under a narrow umask, which the folder outlives) is given them back: it
// is looked at and changed through one descriptor, so what is changed is what was looked at.
bool ownPrivateFolder(const QString& path, std::string& why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        why = std::string("it cannot be made: ") + std::strerror(errno);
        return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Why, from what is at the path: another user's folder closed to this one cannot be opened
        // either, and is another user's before it is anything else.
        const int error = errno;
        struct stat found {};
        const bool seen = ::lstat(name.constData(), &found) == 0;
        if (seen && S_ISLNK(found.st_mode))
            why = "it is a link";
        else if ((seen && !S_ISDIR(found.st_mode)) || error == ENOTDIR)
            why = "it is not a folder";
        else if (seen && found.st_uid != ::geteuid())
            why = "it belongs to another user";
        else
            why = std::string("it cannot be opened: ") + std::strerror(error);
        return false;
    }
    const ScopeExit closing([fd] { ::close(fd); });
    struct stat found {};
    if (::fstat(fd, &found) != 0) {
        why = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(found.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (found.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    if ((found.st_mode & 077) != 0) {
        why = "others may use it";
        return false;
    }
    if ((found.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        why = std::string("its owner's rights cannot be set: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    // Named apart from the socket earlier versions kept at "<key>-<uid>", so a socket a crashed copy of
    // one of them left there never takes the folder's place.
    : QObject(parent), folderName_(QStringLiteral("%1-%2.d").arg(key).arg(::getuid())) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::becomePrimary() {
    // The socket and the lock live in a folder of this user's own, found the same way by every copy
    // whatever its environment. Without one, no copy of another user can be told apart from this
    // user's: this copy runs without the guard rather than not at all.
    const QString folder = QDir(QDir::tempPath()).filePath(folderName_);
    std::string why;
    if (!ownPrivateFolder(folder, why)) {
        logTagged("SingleInstance",
                  "running without the one-copy check: the folder " + folder.toStdString() +
                      " cannot hold its socket, as " + why,
                  LogLevel::Error);
        return true;
    }
    const QString socket = QDir(folder).filePath(QStringLiteral("socket"));
    // A local socket's address holds a path of limited length (with its ending zero).
    if (QFile::encodeName(socket).size() >= static_cast<qsizetype>(sizeof(sockaddr_un{}.sun_path))) {
        logTagged("SingleInstance",
                  "running without the one-copy check: the socket's path " + socket.toStdString() +
                      " is too long for a local socket",
                  LogLevel::Error);
        return true;
    }
    socketName_ = socket;
    // Two copies started together would both find nobody listening and both listen: the probe and
    // the listen are one step under the lock.
    const DecisionLock decision(QDir(folder).filePath(QStringLiteral("lock")));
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
    // Listened on where it lies, in the folder: the folder, this user's alone, keeps every other
    // user's copy from reaching it. (Qt's owner-only option binds in a side folder it makes under the
    // umask, which a narrow umask leaves unwritable, and no copy could listen.)
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(socketName_)) {
        // A socket file left by a copy that crashed: nobody answered it above.
        QLocalServer::removeServer(socketName_);
        if (!server_->listen(socketName_)) {
            // Run anyway: one copy is better than none.
            logTagged("SingleInstance",
                      "running without the one-copy check: nothing can listen on " +
                          socketName_.toStdString() + ": " + server_->errorString().toStdString(),
                      LogLevel::Error);
            return true;
        }
    }
    // A copy connects through writing to the socket, which the umask may have left its owner without.
    if (::chmod(QFile::encodeName(socketName_).constData(), 0600) != 0) {
        const int error = errno;
        server_->close();
        logTagged("SingleInstance",
                  "running without the one-copy check: later copies cannot reach " +
                      socketName_.toStdString() +
                      ", as its owner's rights cannot be set: " + std::strerror(error),
                  LogLevel::Error);
        return true;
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
