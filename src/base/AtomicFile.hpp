#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// The outcome of a file operation: empty `error` on success.
struct FileResult {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// The longest name, in bytes, of a file that writeFileAtomically can write: its temporary name,
// "." + name + ".tmp-" + six characters, must fit the file system's 255 bytes as well.
inline constexpr std::size_t kLongestAtomicFileName = 255 - 12;

// Replaces `file` with `contents` atomically: a temporary file beside it (owner read and write only
// from its creation), flushed to disk, then renamed over the file. A crash leaves either the old file
// or the new one, never a torn one; the temporary files such a crash leaves beside the file are
// removed by its next write (or by removeLeftoverTemporaries). The folder is listed for them once per
// run, at its first write, not at every write. The file keeps mode 0600 unless `mode` says
// otherwise.
FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

// The bytes of a whole file held in memory. A large text gets memory of its own, mapped in whole
// huge pages where the system offers them: every new page of memory costs a fault when it is first
// touched, and a text of many megabytes in ordinary pages pays tens of thousands of them (on a
// virtual machine, each far dearer than the copy itself).
class FileText {
  public:
    FileText() = default;
    ~FileText();
    FileText(FileText&& other) noexcept;
    FileText& operator=(FileText&& other) noexcept;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // Room for at least `capacity` bytes in all; throws std::bad_alloc when there is none.
    void reserve(std::size_t capacity);
    void append(std::string_view bytes);
    // The room after the text, to be filled by the caller and then taken with grow().
    char* spare() { return data_ + size_; }
    std::size_t spareSize() const { return capacity_ - size_; }
    void grow(std::size_t filled) { size_ += filled; }

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

  private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    void* mapping_ = nullptr;  // when the text has a mapping of its own
    std::size_t mapped_ = 0;
};

// A regular file read whole into memory, its descriptor kept open for as long as the object lives
// (so that the version that was read can be told from whatever the path names later). The text is
// a copy, never a mapping: a mapping faults when another program cuts the file short under it, and
// the text must stay what was read whatever happens to the file afterwards.
class HeldFile {
  public:
    // Reads as readWholeFile does (regular files of at most `maxBytes` only); nothing otherwise,
    // and nothing when the file was cut short while it was read.
    static std::shared_ptr<const HeldFile> open(const std::filesystem::path& file, std::size_t maxBytes);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    std::string_view text() const { return text_.view(); }
    int descriptor() const { return fd_; }
    // Whether the open file still holds exactly the text: nothing has written to it, cut it or
    // grown it since it was read (its size and modification time are as they were then). Its
    // change time is not asked: replacing the file at its path changes that too.
    bool holdsText() const;

  private:
    // What tells one state of the open file's content from another: size and modification time.
    using Stamp = std::array<std::int64_t, 3>;
    HeldFile(int fd, FileText text, std::optional<Stamp> stamp)
        : fd_(fd), text_(std::move(text)), stamp_(stamp) {}
    static std::optional<Stamp> stampOf(int fd);
    int fd_;
    FileText text_;
    std::optional<Stamp> stamp_;  // none when the file changed while it was read
};

// writeFileAtomically with the contents given as pieces in order.
FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

// One piece of a file's new contents: bytes in memory, or `length` bytes of the open file `from`
// from `offset` on, which the system copies file to file without passing them through this process
// (the write fails when that file no longer holds them all).
struct FilePiece {
    std::string_view bytes;
    int from = -1;
    std::uint64_t offset = 0;
    std::size_t length = 0;

    std::size_t size() const { return from >= 0 ? length : bytes.size(); }
};

// writeFileAtomically with the contents given as pieces in order, some of them copied from files.
FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const FilePiece> pieces,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

// The most any store or settings file is read into memory: far beyond what the application
// writes, far below what would exhaust memory.
inline constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;

// Reads a whole regular file (a link to one is followed) of at most `maxBytes`; nothing when it
// cannot be read, is larger, or is anything else: a FIFO, a device or a socket in its place is
// never read from, so neither blocks nor streams without end, and a name holding a NUL names no
// file. `tooLarge`, when given, tells a file over the cap (as measured, or grown while it was read)
// from one that cannot be read. Memory that runs out while reading throws std::bad_alloc.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::size_t maxBytes = kMaxReadBytes, bool* tooLarge = nullptr);

// How the links on a path to a file that is read are followed: all of them, or all but proc's magic
// links (see openWithoutMagicLinks), for a path somebody else gave.
enum class LinksFollowed { all, noMagicLinks };

// readWholeFile, reading only a file that `accepts` takes (all when it is null). It is asked about the
// descriptor of the regular file that was opened, before a byte is read, so that its answer holds for
// what is read whatever the path names meanwhile. A file it turns down, or one reached only through a
// link `links` does not follow, is not read and not too large.
std::optional<std::string> readWholeFileIf(const std::filesystem::path& file, std::size_t maxBytes,
                                           bool (*accepts)(int fd), bool* tooLarge = nullptr,
                                           LinksFollowed links = LinksFollowed::all);

// Keeps `file` under a second name beside it without copying a byte (a hard link): "<stem>.bak" in
// its folder, or "<stem>-2.bak", "-3", … when that is taken. The name it got, or nothing when no
// link could be made. For a file too large to be copied aside; a later atomic replacement of
// `file` leaves the linked version whole.
std::optional<std::filesystem::path> linkAside(const std::filesystem::path& file, const std::string& stem);

// Removes the temporary files that writes of `file` left beside it when they were cut off before
// their rename (regular files of its own temporary name only).
void removeLeftoverTemporaries(const std::filesystem::path& file);

// How many folders writeFileAtomically has listed for leftover temporaries in this run.
std::size_t foldersSweptForTemporaries();

}  // namespace velmora
