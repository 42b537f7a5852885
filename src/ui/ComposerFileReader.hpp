#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

namespace velmora {

// Loads images given to the composer (dropped files, raw image data from other apps, image paths
// pasted or dropped as text) and delivers the bytes back on the GUI thread. Reading happens on a
// worker and is restricted to regular local files up to kMaxFileBytes; devices, pipes, folders and
// remote URLs are rejected. A file or image over the size limit is refused with a reason for the user
// (imageRefused); other rejected or unreadable files are dropped silently.
class ComposerFileReader : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    explicit ComposerFileReader(QObject* parent = nullptr);

    // Dropped URL: if it's a local file, read it and pass it on tagged with its lower-cased
    // extension ("png" if missing), regardless of content type.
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
    // The whole file when it is a regular file of at most `maxBytes`; nothing otherwise, with
    // `tooLarge` (when given) set when the file was refused for its size alone.
    static std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes,
                                                     bool* tooLarge = nullptr);
    // Why a file or image over kMaxFileBytes is refused, in the user's words.
    static QString tooLargeReason();
    // The extension a file is handed on with: its own in lower case, "png" when it has none.
    static QString extensionOf(const QString& path);

  signals:
    void imageRead(const QByteArray& data, const QString& fileExtension);
    void imageRefused(const QString& reason);
    // `oldText` is the text before the paste: the composer puts it back if the text is still `newText`.
    void pastedImageRead(const QByteArray& data, const QString& fileExtension, const QString& oldText,
                         const QString& newText);

  private:
    // Reads on a pool thread and calls `deliver` with the bytes on the GUI thread while this lives.
    void readInBackground(const QString& path, std::function<void(QByteArray)> deliver);
};

}  // namespace velmora
