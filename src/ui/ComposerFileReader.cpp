#include "ui/ComposerFileReader.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>

#include "base/AtomicFile.hpp"
#include "base/KernelFiles.hpp"
#include "base/ScopeExit.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// Whether the platform's type database takes a file of this name for an image: its type, found by
// the extension, is an image type or comes from one.
bool namesAnImage(const QString& path) {
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

// A path holding a NUL names no file: the system would take only the part before it.
bool namesAFile(const QString& path) {
    return !path.contains(QChar(0));
}

// Whether the open file lies outside the file systems the kernel makes up (proc, sysfs, cgroup and
// their kind): what a file there holds is the state of the system or of the process reading it, made
// up as it is read, never a picture somebody meant to hand the composer.
bool outsideKernelFileSystems(int fd) {
    return !onKernelMadeFileSystem(fd);
}

// The installed web client and the fetches that use it, so that it is not replaced under one.
struct WebClientSlot {
    std::mutex mutex;
    std::condition_variable idle;
    HttpClient* client = nullptr;
    int fetching = 0;
    std::uint64_t generation = 0;  // bumped on every replacement: a fetch of an older one stops
};

WebClientSlot& webClientSlot() {
    static WebClientSlot slot;
    return slot;
}

qsizetype commonPrefixLength(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

qsizetype commonSuffixLength(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

}  // namespace

ComposerFileReader::ComposerFileReader(QObject* parent) : QObject(parent) {}

QString ComposerFileReader::extensionOf(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension.isEmpty() ? QStringLiteral("png") : extension;
}

std::optional<QString> ComposerFileReader::pastedImagePath(const QString& oldText, const QString& newText) {
    if (newText.size() <= oldText.size()) return std::nullopt;
    const qsizetype prefix = commonPrefixLength(oldText, newText);
    const QStringView oldRest = QStringView(oldText).mid(prefix);
    const QStringView newRest = QStringView(newText).mid(prefix);
    const qsizetype suffix = commonSuffixLength(oldRest, newRest);
    QString candidate = newRest.left(newRest.size() - suffix).toString().trimmed();
    if (candidate.startsWith(QLatin1String("file://"))) {
        auto path = localPathOf(QUrl(candidate, QUrl::StrictMode));
        if (!path) return std::nullopt;
        candidate = *path;
    }
    if (!candidate.startsWith(QLatin1Char('/')) || !namesAFile(candidate)) return std::nullopt;
    if (!namesAnImage(candidate)) return std::nullopt;
    return candidate;
}

std::optional<QString> ComposerFileReader::localPathOf(const QUrl& url) {
    // Only a file URL of this machine names a file here; one with another host is somebody else's.
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    if (!namesAFile(path)) return std::nullopt;
    return path;
}

void ComposerFileReader::setWebClient(HttpClient* client) {
    auto& slot = webClientSlot();
    std::unique_lock lock(slot.mutex);
    slot.client = client;
    ++slot.generation;
    slot.idle.wait(lock, [&] { return slot.fetching == 0; });
}

QString ComposerFileReader::tooLargeReason() {
    return QStringLiteral("the file is larger than the limit of %1 MB.").arg(kMaxFileBytes / (1024 * 1024));
}

std::optional<QByteArray> ComposerFileReader::readRegularFile(const QString& path, qint64 maxBytes,
                                                              bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    if (!namesAFile(path) || maxBytes < 0) return std::nullopt;
    // Opened once, without waiting, and read from what was opened: a FIFO or a device put in the
    // file's place is never read from. A file that cannot be read into memory is not taken.
    try {
        const std::filesystem::path file(QFile::encodeName(path).toStdString());
        // Nor is a file that only a magic link of proc leads to (one this application holds open, even
        // one removed from every folder): the path names no file the user can see.
        auto text = readWholeFileIf(file, static_cast<std::size_t>(maxBytes), &outsideKernelFileSystems,
                                    tooLarge, LinksFollowed::noMagicLinks);
        if (!text) return std::nullopt;
        return QByteArray(text->data(), static_cast<qsizetype>(text->size()));
    } catch (const std::bad_alloc&) {
        if (tooLarge) *tooLarge = false;
        return std::nullopt;
    }
}

void ComposerFileReader::deliverOnGuiThread(QPointer<ComposerFileReader> self, std::optional<QByteArray> data,
                                            bool tooLarge, std::function<void(QByteArray)> deliver) {
    if (!data && !tooLarge) return;
    // Back on the GUI thread through the application object, which outlives the reader; the guard is
    // read there, where the reader is destroyed, so a reader that went away gets nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, deliver = std::move(deliver), data = std::move(data)]() {
            runContained("composer", "handing over an image failed", [&] {
                if (!self) return;
                if (data)
                    deliver(*data);
                else
                    emit self->imageRefused(tooLargeReason());
            });
        },
        Qt::QueuedConnection);
}

void ComposerFileReader::readInBackground(const QString& path, std::function<void(QByteArray)> deliver) {
    QPointer<ComposerFileReader> self(this);
    QThreadPool::globalInstance()->start([self, path, deliver = std::move(deliver)]() mutable {
        // A file that cannot be read into memory is not taken; nothing leaves the pool's thread.
        runContained("composer", "reading an image failed", [&] {
            bool tooLarge = false;
            auto data = readRegularFile(path, kMaxFileBytes, &tooLarge);
            deliverOnGuiThread(self, std::move(data), tooLarge, std::move(deliver));
        });
    });
}

void ComposerFileReader::fetchInBackground(const QUrl& url, std::function<void(QByteArray)> deliver) {
    auto& slot = webClientSlot();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.client) return;
        ++slot.fetching;
        generation = slot.generation;
    }
    // A fetch that cannot be handed to the pool counts as done at once.
    ScopeExit notHandedOver([&slot] {
        std::lock_guard lock(slot.mutex);
        --slot.fetching;
        slot.idle.notify_all();
    });
    QPointer<ComposerFileReader> self(this);
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    QThreadPool::globalInstance()->start([self, address, generation, deliver = std::move(deliver)]() mutable {
        auto& slot = webClientSlot();
        // A picture that cannot be fetched into memory is not taken; the fetch counts as done on
        // every way out, so that replacing the web client never waits for it.
        runContained("composer", "fetching an image failed", [&] {
            HttpRequest request;
            request.method = "GET";
            request.url = address;
            request.timeout = Clock::seconds(60);
            // A picture's address often answers with where the picture now is.
            request.openRedirects = kMaxRedirects;
            request.cancelled = [&slot, generation] {
                std::lock_guard lock(slot.mutex);
                return slot.generation != generation;
            };
            HttpClient* client = nullptr;
            {
                std::lock_guard lock(slot.mutex);
                if (slot.generation == generation) client = slot.client;
            }
            std::optional<QByteArray> data;
            bool tooLarge = false;
            if (client) {
                const HttpResult result = client->send(request);
                if (result.ok()) {
                    const HttpResponse& response = result.response();
                    if (response.status >= 200 && response.status < 300) {
                        if (static_cast<qint64>(response.body.size()) > kMaxFileBytes)
                            tooLarge = true;
                        else
                            data = QByteArray(response.body.data(),
                                              static_cast<qsizetype>(response.body.size()));
                    }
                } else {
                    tooLarge = result.error().code == HttpErrorCode::DataLengthExceedsMaximum;
                }
            }
            deliverOnGuiThread(self, std::move(data), tooLarge, std::move(deliver));
        });
        std::lock_guard lock(slot.mutex);
        --slot.fetching;
        slot.idle.notify_all();
    });
    notHandedOver.release();
}

void ComposerFileReader::readDroppedUrl(const QUrl& url) {
    runContained("composer", "reading a dropped image failed", [&] {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            if (url.host().isEmpty()) return;
            const QString extension = extensionOf(url.path(QUrl::FullyDecoded));
            fetchInBackground(url, [this, extension](QByteArray data) { emit imageRead(data, extension); });
            return;
        }
        if (auto path = localPathOf(url)) readFile(*path);
    });
}

QList<QUrl> ComposerFileReader::urisOf(const QByteArray& list) {
    QList<QUrl> uris;
    for (const QByteArray& line : list.split('\n')) {
        const QByteArray address = line.trimmed();
        if (address.isEmpty() || address.startsWith('#')) continue;
        uris.append(QUrl::fromEncoded(address));
    }
    return uris;
}

bool ComposerFileReader::readDroppedUriList(const QByteArray& list) {
    return answerContained("composer", "reading dropped images failed", false, [&]() -> bool {
        const QList<QUrl> uris = urisOf(list);
        for (const QUrl& url : uris) readDroppedUrl(url);
        return !uris.isEmpty();
    });
}

void ComposerFileReader::readFile(const QString& path) {
    const QString extension = extensionOf(path);
    readInBackground(path, [this, extension](QByteArray data) { emit imageRead(data, extension); });
}

bool ComposerFileReader::readFileNow(const QString& path) {
    bool tooLarge = false;
    const auto data = readRegularFile(path, kMaxFileBytes, &tooLarge);
    if (data) {
        emit imageRead(*data, extensionOf(path));
        return true;
    }
    if (tooLarge) emit imageRefused(tooLargeReason());
    return false;
}

void ComposerFileReader::readPickedFile(const QUrl& url) {
    runContained("composer", "reading a picked image failed", [&] {
        static const QStringList pickable{"png", "jpg", "jpeg"};
        auto path = localPathOf(url);
        if (path && pickable.contains(QFileInfo(*path).suffix().toLower())) readFileNow(*path);
    });
}

void ComposerFileReader::acceptImageData(const QByteArray& data) {
    runContained("composer", "taking a pasted image failed", [&] {
        if (data.isEmpty()) return;
        if (data.size() > kMaxFileBytes) {
            emit imageRefused(tooLargeReason());
            return;
        }
        emit imageRead(data, QStringLiteral("png"));
    });
}

bool ComposerFileReader::absorbPastedPath(const QString& oldText, const QString& newText) {
    return answerContained("composer", "reading a pasted image failed", false, [&]() -> bool {
        const auto path = pastedImagePath(oldText, newText);
        return path && readFileNow(*path);
    });
}

}  // namespace velmora
