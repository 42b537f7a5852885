#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

namespace velmora {

class HttpClient;

// Loads images given to the composer (dropped files, raw image data from other apps, the file chosen
// in the open panel, image paths pasted or dropped as text) and delivers the bytes on the GUI thread.
// Dropped items are read on a worker; the chosen file and a pasted path are read at once on the GUI
// thread, so that the image is attached (and the path out of the box again) before anything can be
// sent. Reading is restricted to regular local files up to kMaxFileBytes (devices, pipes, folders, the
// files of the file systems the kernel makes up, and whatever a path through proc's descriptor links
// leads to are rejected) and to web addresses (http and https,
// following up to kMaxRedirects redirects to such addresses) whose whole contents, fetched through the web
// client the application installs, fit under the same cap. A file or image over the size limit is refused
// with a reason for the user (imageRefused); other rejected or unreadable items are dropped silently.
class ComposerFileReader : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
    // Redirects a dropped web address may take to other http or https addresses.
    static constexpr int kMaxRedirects = 5;

    explicit ComposerFileReader(QObject* parent = nullptr);

    // Dropped URL: a local file is read, a web address fetched, and the contents passed on tagged
    // with the lower-cased extension of its path ("png" if missing), regardless of content type.
    Q_INVOKABLE void readDroppedUrl(const QUrl& url);
    // The list of URLs of a drop ("text/uri-list": one address a line, "#" lines are comments), read
    // from the drop once, each address then read as readDroppedUrl does; whether it named any. Read
    // once: every read of a drop's list from another application asks that application for it again,
    // and a source that went away after the drop answers the next ask with nothing.
    Q_INVOKABLE bool readDroppedUriList(const QByteArray& list);
    // The addresses of such a list, in order.
    static QList<QUrl> urisOf(const QByteArray& list);
    // The file chosen in the attach button's open panel, read before this returns: only a PNG or
    // JPEG file (by its extension, in any letter case), the two types the panel offers.
    Q_INVOKABLE void readPickedFile(const QUrl& url);
    // Image data dropped from another application: handed on as "png", within the size limit.
    Q_INVOKABLE void acceptImageData(const QByteArray& data);
    // Run on every change of the message text. When the change inserted, on its own, the path (or
    // file URL) of an image file, reads it before this returns and emits imageRead; returns whether
    // it did, and then the composer puts the text before the change back.
    Q_INVOKABLE bool absorbPastedPath(const QString& oldText, const QString& newText);

    // The path an edit inserted, when the inserted text alone is an absolute path or file URL on this
    // machine whose extension names a type that is an image in the platform's type database; nothing
    // otherwise. Looks at no file.
    static std::optional<QString> pastedImagePath(const QString& oldText, const QString& newText);
    // The whole file when it is a regular file of at most `maxBytes` (a link to one is followed);
    // nothing otherwise: a path holding a NUL, anything but a regular file in its place, a file of
    // the kernel's own file systems (proc, sysfs, cgroup and their kind), a file reached through a
    // magic link of proc, or a file that cannot be read into memory. `tooLarge`
    // (when given) is set when the file was refused for its size alone, as measured or as it grew while it
    // was read.
    static std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes,
                                                     bool* tooLarge = nullptr);
    // Why a file or image over kMaxFileBytes is refused, in the user's words.
    static QString tooLargeReason();
    // The extension a file is handed on with: its own in lower case, "png" when it has none.
    static QString extensionOf(const QString& path);
    // The local path a file URL names: its own host empty or "localhost"; nothing for another host.
    static std::optional<QString> localPathOf(const QUrl& url);

    // The web client dropped web addresses are fetched through, installed by the application; none
    // (the start) drops them. Replacing or removing it waits for the fetches under way, which it
    // asks to stop, so the client may go once this returns.
    static void setWebClient(HttpClient* client);

  signals:
    void imageRead(const QByteArray& data, const QString& fileExtension);
    void imageRefused(const QString& reason);

  private:
    // Reads on a pool thread and calls `deliver` with the bytes on the GUI thread while this lives.
    void readInBackground(const QString& path, std::function<void(QByteArray)> deliver);
    // A local file, read on a worker and passed on with its extension.
    void readFile(const QString& path);
    // A local file, read here and passed on with its extension (or refused for its size); whether
    // it was passed on.
    bool readFileNow(const QString& path);
    // Fetches on a pool thread; delivers as above.
    void fetchInBackground(const QUrl& url, std::function<void(QByteArray)> deliver);
    // Hands a read's outcome to the GUI thread: the bytes, a refusal for size, or nothing.
    static void deliverOnGuiThread(QPointer<ComposerFileReader> self, std::optional<QByteArray> data,
                                   bool tooLarge, std::function<void(QByteArray)> deliver);
};

}  // namespace velmora
