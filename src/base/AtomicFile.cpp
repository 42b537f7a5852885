#include "base/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

enum class Copied { All, Unsupported, Failed };

// Copies `length` bytes from `offset` of the file `from` to the end of what was written to `to`.
// Unsupported when the kernel cannot (another file system, an old kernel) and nothing was copied.
Copied copyRange(int from, std::uint64_t offset, int to, std::size_t length) {
#if defined(__linux__)
    auto in = static_cast<off_t>(offset);
    bool copiedAny = false;
    while (length > 0) {
        const auto n = ::copy_file_range(from, &in, to, nullptr, length, 0);
        if (n < 0 && errno == EINTR) continue;
        // A source that ends early, or an error after part of the range, fails the write.
        if (n == 0) errno = EIO;
        if (n <= 0) return copiedAny || n == 0 ? Copied::Failed : Copied::Unsupported;
        copiedAny = true;
        length -= static_cast<std::size_t>(n);
    }
    return Copied::All;
#else
    (void)from, (void)offset, (void)to, (void)length;
    return Copied::Unsupported;
#endif
}

// The temporary name of a write to the file named `name`: "." + name + ".tmp-" + six characters
// that mkstemp chose.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;

bool isTemporaryOf(const std::string& entry, const std::string& name) {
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
void removeStrayTemporaries(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    std::vector<std::filesystem::path> stray;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        if (isTemporaryOf(entry.path().filename().string(), name)) stray.push_back(entry.path());
    }
    for (const auto& path : stray) ::unlink(path.c_str());
}
// Opens a regular file (a link to one is followed) of at most `maxBytes` for reading and tells its
// size; -1 when it cannot be opened, is larger, or is anything else. Opened without waiting, so
// that a FIFO with no writer cannot hold the caller.
int openRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::size_t>(st.st_size);
    return fd;
}
}  // namespace

FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode) {
    return writeFileAtomically(file, std::span<const std::string_view>(&contents, 1), nullptr, mode);
}

FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               const MappedFile* source, std::filesystem::perms mode) {
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    removeStrayTemporaries(dir, file.filename().string());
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
    const std::string_view from = source ? source->text() : std::string_view();
    const auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    for (const auto piece : pieces) {
        const std::uintptr_t at = address(piece.data()), start = address(from.data());
        const bool inSource = !piece.empty() && piece.size() <= from.size() && at >= start &&
                              at - start <= from.size() - piece.size();
        const auto copied =
            inSource ? copyRange(source->descriptor(), at - start, fd, piece.size()) : Copied::Unsupported;
        if (copied == Copied::Failed) return fail("copy");
        if (copied == Copied::Unsupported && !writeAll(fd, piece)) return fail("write");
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

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& file, std::size_t maxBytes) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size);
    if (fd < 0) return nullptr;
    const char* data = nullptr;
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        data = static_cast<const char*>(mapped);
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(fd, data, size));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    ::close(fd_);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string out;
    out.reserve(size);
    char buffer[64 * 1024];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // The file may grow while it is read: the cap holds for what is read, not what was announced.
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace velmora
