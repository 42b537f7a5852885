#include "ui/ComposerFileReader.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

// The extensions whose type is an image.
const QSet<QString>& imageExtensions() {
    static const QSet<QString> extensions{"png",  "jpg",  "jpeg", "gif",  "bmp", "tif",
                                          "tiff", "heic", "heif", "webp", "ico"};
    return extensions;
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
        const QUrl url(candidate, QUrl::StrictMode);
        // Only a local file URL names a file here; a URL with a host is somebody else's.
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) return std::nullopt;
        candidate = url.toLocalFile();
    }
    if (!candidate.startsWith(QLatin1Char('/'))) return std::nullopt;
    if (!imageExtensions().contains(QFileInfo(candidate).suffix().toLower())) return std::nullopt;
    return candidate;
}

QString ComposerFileReader::tooLargeReason() {
    return QStringLiteral("the file is larger than the limit of %1 MB.").arg(kMaxFileBytes / (1024 * 1024));
}

std::optional<QByteArray> ComposerFileReader::readRegularFile(const QString& path, qint64 maxBytes,
                                                              bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    std::error_code error;
    const std::filesystem::path file(path.toStdString());
    if (!std::filesystem::is_regular_file(file, error) || error) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    if (size > static_cast<std::uintmax_t>(maxBytes)) {
        if (tooLarge) *tooLarge = true;
        return std::nullopt;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    // Read one byte past the limit, so a file that grew since it was measured is still refused.
    QByteArray data = in.read(maxBytes + 1);
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    if (data.size() > maxBytes) {
        if (tooLarge) *tooLarge = true;
        return std::nullopt;
    }
    return data;
}

void ComposerFileReader::readInBackground(const QString& path, std::function<void(QByteArray)> deliver) {
    QPointer<ComposerFileReader> self(this);
    QThreadPool::globalInstance()->start([self, path, deliver = std::move(deliver)]() mutable {
        bool tooLarge = false;
        auto data = readRegularFile(path, kMaxFileBytes, &tooLarge);
        if (!data && !tooLarge) return;
        // Back on the GUI thread through the application object, which outlives the reader; the guard
        // is read there, where the reader is destroyed, so a reader that went away gets nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, deliver = std::move(deliver), data = std::move(data)]() {
                if (!self) return;
                if (data)
                    deliver(*data);
                else
                    emit self->imageRefused(tooLargeReason());
            },
            Qt::QueuedConnection);
    });
}

void ComposerFileReader::readDroppedUrl(const QUrl& url) {
    if (!url.isLocalFile() || !url.host().isEmpty()) return;
    const QString path = url.toLocalFile();
    const QString extension = extensionOf(path);
    readInBackground(path, [this, extension](QByteArray data) { emit imageRead(data, extension); });
}

void ComposerFileReader::readPickedFile(const QUrl& url) {
    static const QSet<QString> pickable{"png", "jpg", "jpeg"};
    if (!pickable.contains(QFileInfo(url.path()).suffix().toLower())) return;
    readDroppedUrl(url);
}

void ComposerFileReader::acceptImageData(const QByteArray& data) {
    if (data.isEmpty()) return;
    if (data.size() > kMaxFileBytes) {
        emit imageRefused(tooLargeReason());
        return;
    }
    emit imageRead(data, QStringLiteral("png"));
}

bool ComposerFileReader::absorbPastedPath(const QString& oldText, const QString& newText) {
    const auto path = pastedImagePath(oldText, newText);
    if (!path) return false;
    const QString extension = extensionOf(*path);
    readInBackground(*path, [this, extension, oldText, newText](QByteArray data) {
        emit pastedImageRead(data, extension, oldText, newText);
    });
    return true;
}

}  // namespace velmora
