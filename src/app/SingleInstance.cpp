#include "app/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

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

// Gives the file or folder open as the O_PATH descriptor `fd` the mode `mode`. Such a descriptor needs
// no right on what it names, but fchmod refuses it: the mode is set through it by name (fchmodat2 with
// an empty path), or, on a kernel without that call, through its entry under /proc/self/fd.
bool setModeThrough(int fd, mode_t mode) {
#ifndef SYS_fchmodat2
    constexpr long SYS_fchmodat2 = 452;  // the same on every architecture; older headers lack it
#endif
    if (::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return true;
    return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

// The one-at-a-time hold on deciding which copy is the first: an exclusive lock on a file of the
// user's own in the folder (`folder`, a descriptor of it), taken before the probe and let go once this
// copy listens or has handed over. The system lets go of it when the holder ends, however it ends.
// The lock needs only reading, and the file is readable and writable by its owner whatever the umask
// it was made under: one made under a narrow umask, by this copy or an earlier one, is given those
// rights, so that every later copy can open it. Without the file (it cannot be made or locked) the
// copy decides alone, as it would without the lock, and says so.
class DecisionLock {
  public:
    explicit DecisionLock(int folder) {
        fd_ = ::openat(folder, "lock", O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno == EACCES) fd_ = openLackingRights(folder);
        if (fd_ < 0) {
            why_ = std::string("it cannot be opened: ") + std::strerror(errno);
            return;
        }
        // A file another user made in the shared folder is not waited on: its owner could hold it
        // for ever.
        struct stat made {};
        if (::fstat(fd_, &made) != 0 || !S_ISREG(made.st_mode) || made.st_uid != ::getuid()) {
            why_ = "it is not a file of the user's own";
            release();
            return;
        }
        if ((made.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
            why_ = std::string("its owner's rights cannot be set: ") + std::strerror(errno);
            release();
            return;
        }
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);  // the holder only probes and listens, each bounded
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            why_ = std::string("it cannot be locked: ") + std::strerror(errno);
            release();
        }
    }
    ~DecisionLock() { release(); }
    DecisionLock(const DecisionLock&) = delete;
    DecisionLock& operator=(const DecisionLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock is not held.
    const std::string& why() const { return why_; }

  private:
    // The lock file of the user's own that an earlier launch left without its owner's reading right:
    // given its rights through a descriptor that needs none, then opened again, and taken only when
    // what is opened is the file that was given them.
    static int openLackingRights(int folder) {
        const int path = ::openat(folder, "lock", O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (path < 0) return -1;
        const ScopeExit closing([path] { ::close(path); });
        struct stat found {};
        if (::fstat(path, &found) != 0 || !S_ISREG(found.st_mode) || found.st_uid != ::getuid() ||
            !setModeThrough(path, 0600)) {
            errno = EACCES;
            return -1;
        }
        const int fd = ::openat(folder, "lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 &&
            (::fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino)) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        return fd;
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::string why_;
};

// Makes the folder at `path` for this user alone (mode 0700) when it is not there, and opens what is
// there now when it is such a folder: a folder, not a link, owned by this user and closed to everyone
// else. The descriptor (O_PATH: it needs no right on the folder) or -1, when `why` says what is wrong
// with it. The temporary folder is shared: anyone may have put something at the path first, and only
// a folder of this user's own keeps the socket and the lock from other users. A folder of the user's
// own that others cannot use but that lacks some of the owner's own rights (made under a narrow umask,
// which the folder outlives, down to none at all) is given them back: it is looked at, changed and
// used through the one descriptor, so what is changed and used is what was looked at.
int openOwnPrivateFolder(const QString& path, std::string& why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        why = std::string("it cannot be made: ") + std::strerror(errno);
        return -1;
    }
    const int fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat found {};
        const bool seen = ::lstat(name.constData(), &found) == 0;
        if (seen && S_ISLNK(found.st_mode))
            why = "it is a link";
        else if ((seen && !S_ISDIR(found.st_mode)) || error == ENOTDIR)
            why = "it is not a folder";
        else
            why = std::string("it cannot be opened: ") + std::strerror(error);
        return -1;
    }
    ScopeExit closing([fd] { ::close(fd); });
    struct stat found {};
    if (::fstat(fd, &found) != 0) {
        why = std::string("it cannot be read: ") + std::strerror(errno);
        return -1;
    }
    if (!S_ISDIR(found.st_mode)) {
        why = "it is not a folder";
        return -1;
    }
    if (found.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return -1;
    }
    if ((found.st_mode & 077) != 0) {
        why = "others may use it";
        return -1;
    }
    if ((found.st_mode & 07777) != 0700 && !setModeThrough(fd, 0700)) {
        why = std::string("its owner's rights cannot be set: ") + std::strerror(errno);
        return -1;
    }
    closing.release();
    return fd;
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
    const int folderFd = openOwnPrivateFolder(folder, why);
    if (folderFd < 0) {
        logTagged("SingleInstance",
                  "running without the one-copy check: the folder " + folder.toStdString() +
                      " cannot hold its socket, as " + why,
                  LogLevel::Error);
        return true;
    }
    const ScopeExit closingFolder([folderFd] { ::close(folderFd); });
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
    const DecisionLock decision(folderFd);
    if (!decision.held())
        logTagged("SingleInstance",
                  "deciding without the lock against copies started together: the lock in " +
                      folder.toStdString() + " cannot be held, as " + decision.why(),
                  LogLevel::Error);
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
    if (::fchmodat(folderFd, "socket", 0600, 0) != 0) {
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
