#include "base/AtomicFile.hpp"

#include "base/FolderListing.hpp"
#include "base/KernelFiles.hpp"

#include "base/ReadOnlyFolders.hpp"
#include "base/ScopeExit.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace velmora {

namespace {
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies `length` bytes of `from` at `offset` to the end of `to`, inside the system where it can
// (copy_file_range), else through a buffer. False on an error or when `from` ends before them.
bool copyRange(int from, std::uint64_t offset, std::size_t length, int to) {
    auto at = static_cast<off_t>(offset);
    bool inKernel = true;
    char buffer[64 * 1024];
    while (length > 0) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(from, &at, to, nullptr, length, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            n = ::pread(from, buffer, std::min(sizeof buffer, length), at);
            if (n > 0 && !writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
            if (n > 0) at += n;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENODATA;  // the file is shorter than it was
            return false;
        }
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The temporary name of a write to the file named `name`: "." + name + ".tmp-" + six characters
// that mkstemp chose.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;
static_assert(kLongestAtomicFileName + 1 + kTempInfix.size() + kTempSuffixLength == 255);

bool isTemporaryOf(std::string_view entry, const std::string& name) {
    const std::size_t prefix = 1 + name.size() + kTempInfix.size();
    if (entry.size() != prefix + kTempSuffixLength) return false;
    if (entry[0] != '.' || entry.compare(1, name.size(), name) != 0 ||
        entry.compare(1 + name.size(), kTempInfix.size(), kTempInfix) != 0)
        return false;
    for (std::size_t i = prefix; i < entry.size(); ++i) {
        char c = entry[i];
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// A writer killed between creating its temporary file and renaming it leaves the temporary behind;
// the next write of the same file removes such leftovers (regular files only, in the same folder).
// A listing that fails, or names that cannot be kept, skip the sweep.
void removeStrayTemporaries(const std::filesystem::path& dir, const std::string& name) {
    std::vector<std::filesystem::path> stray;
    try {
        const bool listed = listFolder(dir, [&](std::string_view entry, ListedKind kind) {
            if (kind == ListedKind::file && isTemporaryOf(entry, name)) stray.push_back(dir / entry);
        });
        if (!listed) return;
    } catch (const std::bad_alloc&) {
        return;
    }
    for (const auto& entry : stray) ::unlink(entry.c_str());
}

// The name of the file a temporary of this run's naming belongs to, or nothing for any other name.
std::optional<std::string_view> temporaryOwner(std::string_view entry) {
    constexpr std::size_t kFixed = 1 + kTempInfix.size() + kTempSuffixLength;
    if (entry.size() <= kFixed || entry[0] != '.') return std::nullopt;
    const std::string_view name = entry.substr(1, entry.size() - kFixed);
    if (!isTemporaryOf(entry, std::string(name))) return std::nullopt;
    return name;
}

// Leftover temporaries are what a run cut off before its rename left behind, so they all predate
// this run: one listing of a folder per run finds them all. The first write into a folder lists it
// and keeps its leftovers by the name they belong to; each write then removes those of its own file.
// A folder of thousands of files (the captures) is thus not listed again for every file written.
class StrayTemporaries {
  public:
    void removeFor(const std::filesystem::path& dir, const std::string& name) {
        std::vector<std::filesystem::path> stray;
        {
            std::lock_guard lock(mutex_);
            auto found = folders_.find(dir.native());
            if (found == folders_.end()) {
                std::map<std::string, std::vector<std::string>, std::less<>> byName;
                const bool listed = listFolder(dir, [&](std::string_view entry, ListedKind kind) {
                    if (kind != ListedKind::file) return;
                    if (const auto owner = temporaryOwner(entry))
                        byName[std::string(*owner)].emplace_back(entry);
                });
                // A folder that could not be listed is listed again by its next write.
                if (!listed) return;
                ++listings_;
                found = folders_.emplace(dir.native(), std::move(byName)).first;
            }
            auto& byName = found->second;
            if (auto own = byName.find(name); own != byName.end()) {
                for (const auto& entry : own->second) stray.push_back(dir / entry);
                byName.erase(own);
            }
        }
        for (const auto& entry : stray) ::unlink(entry.c_str());
    }
    std::size_t listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>> folders_;
    std::size_t listings_ = 0;
};

StrayTemporaries& strayTemporaries() {
    static StrayTemporaries instance;
    return instance;
}

// Opens a regular file (a link to one is followed) of at most `maxBytes` for reading and tells its
// size; -1 when it cannot be opened, is larger (`tooLarge` then set), is anything else, or is one
// `accepts` (when given) turns down, whatever its size. Opened
// without waiting, so that a FIFO with no writer cannot hold the caller; the type and size are those
// of what was opened. A name holding a NUL names no file: the system would read it only up to there.
int openRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t& size,
                    bool* tooLarge = nullptr, bool (*accepts)(int fd) = nullptr,
                    LinksFollowed links = LinksFollowed::all) {
    if (file.native().find('\0') != std::string::npos) return -1;
    constexpr int kReading = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    const int fd = links == LinksFollowed::noMagicLinks ? openWithoutMagicLinks(file, kReading)
                                                        : ::open(file.c_str(), kReading);
    if (fd < 0) return -1;
    struct stat st {};
    // A file `accepts` turns down is not taken whatever its size.
    const bool taken = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!accepts || accepts(fd));
    if (!taken || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        if (tooLarge && taken && static_cast<std::uint64_t>(st.st_size) > maxBytes) *tooLarge = true;
        ::close(fd);
        return -1;
    }
    size = static_cast<std::size_t>(st.st_size);
    return fd;
}

// Reads `fd` to its end into `out`; false on an error or when more than `maxBytes` arrive (`over`
// then set): the file may grow while it is read, and the cap holds for what is read, not what was
// announced. The first read asks for the `expected` size and one byte more, so a file that kept its
// size is read into memory of its size; one that grew is read on in pieces of at most 64 KiB, and
// never more than one byte past the cap.
bool readAll(int fd, std::size_t maxBytes, std::size_t expected, std::string& out, bool& over) {
    constexpr std::size_t kPiece = 64 * 1024;
    out.clear();
    out.resize(std::min(expected, maxBytes) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have > maxBytes) {
                over = true;
                return false;
            }
            out.resize(std::min(maxBytes + 1, have + kPiece));
        }
        const auto n = ::read(fd, out.data() + have, out.size() - have);
        if (n == 0) {
            out.resize(have);
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
}

// The same, read straight into the text's own memory.
bool readAll(int fd, std::size_t maxBytes, std::size_t expected, FileText& out) {
    // A byte more than expected, so that the end is seen without growing the text.
    out.reserve(expected + 1);
    for (;;) {
        if (out.spareSize() == 0) out.reserve(out.size() + std::max<std::size_t>(out.size(), 64 * 1024));
        // One byte past the cap is asked for, so that a file beyond it is told from one at it.
        const std::size_t left = maxBytes - out.size();
        const std::size_t room = left < out.spareSize() ? left + 1 : out.spareSize();
        const auto n = ::read(fd, out.spare(), room);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) return false;
        out.grow(static_cast<std::size_t>(n));
    }
}

// Texts from this size on get a mapping of their own, in huge pages where the system has them.
constexpr std::size_t kMappedFrom = 4 * 1024 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t roundUp(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}
}  // namespace

FileText::~FileText() {
    release();
}

FileText::FileText(FileText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void FileText::release() {
    if (mapping_) {
        ::munmap(mapping_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
}

void FileText::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    char* data = nullptr;
    void* mapping = nullptr;
    std::size_t mapped = 0;
    if (capacity >= kMappedFrom) {
        // One huge page more than needed, so that the text can start on a huge page's boundary.
        capacity = roundUp(capacity, kHugePage);
        mapped = capacity + kHugePage;
        mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) throw std::bad_alloc();
        data = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(mapping), kHugePage));
#ifdef MADV_HUGEPAGE
        ::madvise(data, capacity, MADV_HUGEPAGE);  // a hint: ordinary pages serve as well
#endif
    } else {
        data = static_cast<char*>(std::malloc(capacity));
        if (!data) throw std::bad_alloc();
    }
    if (size_ > 0) std::memcpy(data, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = data;
    size_ = size;
    capacity_ = capacity;
    mapping_ = mapping;
    mapped_ = mapped;
}

void FileText::append(std::string_view bytes) {
    if (bytes.size() > spareSize()) reserve(size_ + std::max(bytes.size(), size_));
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode) {
    return writeFileAtomically(file, std::span<const std::string_view>(&contents, 1), mode);
}

FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               std::filesystem::perms mode) {
    std::vector<FilePiece> inMemory;
    inMemory.reserve(pieces.size());
    for (const auto piece : pieces) inMemory.push_back(FilePiece{piece});
    return writeFileAtomically(file, std::span<const FilePiece>(inMemory), mode);
}

FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const FilePiece> pieces,
                               std::filesystem::perms mode) {
    if (const auto why = readOnlyBecause(file)) return {file.string() + " is only read by this run: " + *why};
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    try {
        strayTemporaries().removeFor(dir, file.filename().string());
    } catch (const std::bad_alloc&) {
        // The sweep is housekeeping: a write goes ahead without it.
    }
    std::string name = ".";
    name.append(file.filename().string());
    name.append(kTempInfix);
    name.append("XXXXXX");
    std::string templ = (dir / name).string();
    int fd = ::mkstemp(templ.data());  // created 0600
    if (fd < 0) return {errnoText("create temporary file")};
    auto fail = [&](const char* what) {
        FileResult r{errnoText(what)};
        ::close(fd);
        ::unlink(templ.c_str());
        return r;
    };
    for (const auto& piece : pieces) {
        if (piece.from < 0 ? !writeAll(fd, piece.bytes)
                           : !copyRange(piece.from, piece.offset, piece.length, fd))
            return fail(piece.from < 0 ? "write" : "copy");
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
    if (::fsync(fd) != 0) return fail("fsync");
    if (::close(fd) != 0) {
        FileResult r{errnoText("close")};
        ::unlink(templ.c_str());
        return r;
    }
    if (::rename(templ.c_str(), file.c_str()) != 0) {
        FileResult r{errnoText("rename")};
        ::unlink(templ.c_str());
        return r;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<HeldFile::Stamp> HeldFile::stampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool HeldFile::holdsText() const {
    return stamp_ && stampOf(fd_) == stamp_;
}

std::shared_ptr<const HeldFile> HeldFile::open(const std::filesystem::path& file, std::size_t maxBytes) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size);
    if (fd < 0) return nullptr;
    ScopeExit closing([fd] { ::close(fd); });
    const auto before = stampOf(fd);
    FileText text;
    // Less than the size the file had when it was opened: it was cut short meanwhile.
    if (!readAll(fd, maxBytes, size, text) || text.size() < size) return nullptr;
    auto after = stampOf(fd);
    if (after != before || !after || (*after)[0] != static_cast<std::int64_t>(text.size())) after.reset();
    auto* held = new HeldFile(fd, std::move(text), after);
    // The held file closes the descriptor from here on (the shared pointer deletes it on a throw).
    closing.release();
    return std::shared_ptr<const HeldFile>(held);
}

HeldFile::~HeldFile() {
    ::close(fd_);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes,
                                         bool* tooLarge) {
    return readWholeFileIf(file, maxBytes, nullptr, tooLarge);
}

std::optional<std::string> readWholeFileIf(const std::filesystem::path& file, std::size_t maxBytes,
                                           bool (*accepts)(int fd), bool* tooLarge, LinksFollowed links) {
    if (tooLarge) *tooLarge = false;
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size, tooLarge, accepts, links);
    if (fd < 0) return std::nullopt;
    const ScopeExit closing([fd] { ::close(fd); });
    std::string out;
    bool over = false;
    if (!readAll(fd, maxBytes, size, out, over)) {
        if (tooLarge) *tooLarge = over;
        return std::nullopt;
    }
    return out;
}

std::optional<std::filesystem::path> linkAside(const std::filesystem::path& file, const std::string& stem) {
    if (!writableAt(file)) return std::nullopt;
    for (int n = 1; n <= 1000; ++n) {
        const auto aside =
            file.parent_path() / (n == 1 ? stem + ".bak" : stem + "-" + std::to_string(n) + ".bak");
        if (::link(file.c_str(), aside.c_str()) == 0) return aside;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::size_t foldersSweptForTemporaries() {
    return strayTemporaries().listings();
}

void removeLeftoverTemporaries(const std::filesystem::path& file) {
    if (!writableAt(file)) return;
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    removeStrayTemporaries(dir, file.filename().string());
}

}  // namespace velmora
