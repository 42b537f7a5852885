#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

namespace velmora {

// Reads the images the composer receives — files dropped on it, image data dragged out of another
// application, the path of an image file pasted or dropped into its text — and hands their bytes to
// the composer on the GUI thread. Files are read off the GUI thread and only when they are regular
// local files no larger than kMaxFileBytes (no devices, pipes, folders or remote addresses); a
// file that fails any of this is ignored without a message, as one that cannot be read.
class ComposerFileReader : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    explicit ComposerFileReader(QObject* parent = nullptr);

    // A URL dropped on the composer: a local file is read and handed on with its extension (lower
    // case, "png" when it has none), whatever its type.
    Q_INVOKABLE void readDroppedUrl(const QUrl& url);
    // The file chosen in the attach button's open panel: read as a dropped file, but only a PNG or
    // JPEG file (by its extension), the two types the panel offers.
    Q_INVOKABLE void readPickedFile(const QUrl& url);
    // Image data dropped from another application: handed on as "png", within the size limit.
    Q_INVOKABLE void acceptImageData(const QByteArray& data);
    // Run on every change of the message text. When the change inserted, on its own, the path (or
    // file URL) of an image file, reads it and later emits pastedImageRead; returns whether it did.
    Q_INVOKABLE bool absorbPastedPath(const QString& oldText, const QString& newText);

    // The path an edit inserted, when the inserted text alone is an absolute path or file URL with an
    // image type's extension; nothing otherwise. Looks at no file.
    static std::optional<QString> pastedImagePath(const QString& oldText, const QString& newText);
    // The whole file when it is a regular file of at most `maxBytes`; nothing otherwise.
    static std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);
    // The extension a file is handed on with: its own in lower case, "png" when it has none.
    static QString extensionOf(const QString& path);

  signals:
    void imageRead(const QByteArray& data, const QString& fileExtension);
    // `oldText` is the text before the paste: the composer puts it back if the text is still `newText`.
    void pastedImageRead(const QByteArray& data, const QString& fileExtension, const QString& oldText,
                         const QString& newText);

  private:
    // Reads on a pool thread and calls `deliver` with the bytes on the GUI thread while this lives.
    void readInBackground(const QString& path, std::function<void(QByteArray)> deliver);
};

}  // namespace velmora
