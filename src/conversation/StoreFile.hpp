#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "platform/Clock.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

// The file of one JSON store in the support folder. It is read whole and written whole,
// pretty-printed with sorted keys and atomically (owner-only). Content that cannot be used is copied
// aside once per distinct content, and the file is never replaced while such content could not be
// copied, so nothing the user had is lost to a later save. It remembers the identity of the version
// it last read or wrote, so that a store may keep what it decoded for as long as that version is
// the one on disk. Not thread-safe: its store serialises.
class StoreFile {
  public:
    // What tells one version of the file from another without reading it. Every save replaces
    // the file by a new one (a new inode), and an edit in place changes the change time, which no
    // program can set back (the modification time can be).
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

    // No cap on the size of the file: it is read whatever its size.
    static constexpr std::size_t kAnySize = SIZE_MAX;

    // Keeps content aside: the path, the descriptor it was read from with the number of bytes read
    // (a negative descriptor when nothing could be read), the store's name and the time.
    using Archiver = AppPaths::ArchiveResult (*)(const std::filesystem::path&, int, std::uint64_t,
                                                 const std::string&, Clock::WallTime);

    // `context` names the store in log lines ("ConversationStore"); `archiver` is replaceable so
    // that a failing copy can be reproduced. A file larger than `maxBytes` counts as unreadable.
    StoreFile(const std::string& fileName, std::string context, const Clock& clock,
              Archiver archiver = &AppPaths::archiveCorruptFile, std::size_t maxBytes = kMaxReadBytes);

    struct Contents {
        enum class Status { Missing, Read, Unreadable };
        Status status = Status::Missing;
        std::string bytes;                     // as read, unless held
        std::shared_ptr<const HeldFile> held;  // the file held with its text (every read holds it)
        std::optional<json::Json> document;    // when the bytes parse as JSON
        bool writtenForm = false;              // the bytes are exactly as json::dumpPretty writes them
        // The bytes are not all UTF-8: the document was read with the bad bytes replaced, and the
        // file must be kept aside (reject) before anything replaces it.
        bool repaired = false;

        std::string_view text() const { return held ? held->text() : std::string_view(bytes); }
    };

    // Reads the file. A file that exists but cannot be read is treated as damaged (see reject).
    Contents read();
    // The same, leaving the bytes unparsed (for a store that parses them its own way first), with
    // the file held open beside its text, so that the version read can be kept by a writer.
    Contents readHeld();
    // 3 when the text begins with a UTF-8 byte order mark (which the document follows), else 0.
    static std::size_t byteOrderMarkLength(std::string_view text) {
        return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    }
    // Parses the bytes of `contents` as read() does: a document in the stores' own written form
    // fast, any other within a memory budget set by its size (a document over it is not JSON here).
    static void parse(Contents& contents);
    // The content just read cannot be used as it is: copy it aside unless this very content (or
    // this very version of the file) was kept aside before. When the copy fails, writes are refused
    // until a later read finds usable content. Gives the copy that holds the content (made now or
    // earlier in this run); nothing when there is none.
    std::optional<std::filesystem::path> reject(const Contents& contents);
    // The same for a file whose content could not be held in memory: linked aside, never copied.
    void keepAsideUnread();
    // Reads and decodes the file with `decode(document, &error)`. Nothing when there is no usable
    // file; content that does not decode is logged ("decode failed: …") and rejected. `repaired` is
    // set when the value was read with bad bytes replaced: the original is then kept aside, and the
    // caller saves the value at once, so that the next read finds clean content and keeps nothing
    // aside again.
    template <class Decode>
    auto readDecoded(Decode decode, bool* repaired = nullptr)
        -> decltype(decode(std::declval<const json::Json&>(), nullptr)) {
        if (repaired) *repaired = false;
        auto contents = read();
        if (contents.status != Contents::Status::Read) return std::nullopt;
        std::string error = "the data is not valid JSON";
        if (contents.document)
            if (auto value = decode(*contents.document, &error)) {
                if (contents.repaired) {
                    reject(contents);
                    if (repaired) *repaired = true;
                }
                return value;
            }
        logDecodeFailure(error);
        reject(contents);
        return std::nullopt;
    }

    // After a read with bad bytes replaced (readDecoded's `repaired`): the clean value is saved at
    // once with `save`, so that later starts neither read it repaired nor keep it aside again. A
    // save that fails may drop what `kept` holds; it then keeps what this read gave.
    template <class T, class Save>
    static void saveRepaired(std::optional<T>& kept, bool repaired, Save save) {
        if (!kept || !repaired) return;
        auto clean = *kept;
        save(clean);
        if (!kept) kept = std::move(clean);
    }

    // One piece of a store that does not decode, or whose copy is not the one read, written back as
    // the bytes it was. In the document it stands as the text `marker` (an item or a member's value),
    // or, for a `member`, as a member whose key and value are both `marker`.
    struct Carried {
        std::string marker;
        bool member = false;
        std::string raw;
    };
    // A marker no stored text can spell: a control character, a random nonce and the index.
    static std::string carriedMarker(const std::string& nonce, std::size_t index);
    // One piece of a text parsed on its own; a piece with bytes that are not UTF-8 is read with them
    // replaced (`repaired` then set). Nothing when it is not JSON, holds an object with a key twice,
    // or would cost more memory than its size allows.
    static std::optional<json::Json> parsePiece(std::string_view text, bool& repaired);

    // Replaces the file with the document; refused while damaged content could not be copied.
    FileResult write(const json::Json& document);
    // The same, with the pieces carried put in place of their markers.
    FileResult write(const json::Json& document, const std::vector<Carried>& carried);
    // Replaces the file with a document already written as text (as json::dumpPretty writes it).
    FileResult writeText(const std::string& text);
    // The same, with the text given in pieces (some of them copied from open files).
    FileResult writeText(std::span<const FilePiece> pieces);

    // True while the file on disk is the very version this object last read or wrote; false
    // after a failed write, an unusable read, or any change made by someone else.
    bool isUnchanged() const;

    const std::filesystem::path& path() const { return path_; }
    const std::string& context() const { return context_; }

  private:
    void logDecodeFailure(const std::string& error) const;
    // A file over the cap, or too large to hold: linked aside (never copied) so that a write may
    // replace it, or, when that fails, protected from being replaced.
    void keepOversizedAside(std::int64_t size, const std::string& why);
    // Whether the file on disk is the version last kept aside (which is not kept aside again).
    bool keptAsideAlready() const;
    void rememberKeptAside(const std::filesystem::path& copy);
    std::optional<Identity> currentIdentity() const;
    static std::optional<Identity> identityOf(const HeldFile& file);
    Contents readWhole(bool hold);

    using Digest = std::array<unsigned char, 32>;

    std::filesystem::path path_;
    std::string context_;
    const Clock& clock_;
    Archiver archiver_;
    std::size_t maxBytes_;
    std::optional<Digest> archivedDigest_;
    std::filesystem::path archivedCopy_;  // where the content of that digest is kept
    bool protected_ = false;
    std::optional<Identity> known_;      // of the version last read whole or written
    std::optional<Identity> keptAside_;  // of the version last kept aside
    std::filesystem::path keptAsideCopy_;
    bool opened_ = false;  // the file was read (and its leftovers cleared) once
};

// What a store tells the user, once for each copy of its file kept aside, when that copy holds what
// the user no longer sees: the store's words followed by where the copy is. Safe from any thread.
class KeptAsideNotice {
  public:
    // A copy was kept aside (nothing when none could be made): `words` tell the user about it.
    void kept(const std::optional<std::filesystem::path>& copy, const std::string& words) {
        if (!copy) return;
        std::lock_guard lock(mutex_);
        if (!told_.insert(*copy).second) return;
        due_ = words + copy->string();
    }
    // The notice not yet given; nothing after it was taken once.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(due_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::set<std::filesystem::path> told_;
    std::optional<std::string> due_;
};

}  // namespace velmora
