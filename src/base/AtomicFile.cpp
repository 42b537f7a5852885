#include "base/AtomicFile.hpp"

#include <fcntl.h>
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

// Reads `fd` to its end into `out` (which first reserves `expected` bytes); false on an error or
// when more than `maxBytes` arrive: the file may grow while it is read, and the cap holds for what
// is read, not what was announced.
bool readAll(int fd, std::size_t maxBytes, std::size_t expected, std::string& out) {
    out.clear();
    out.reserve(expected);
    char buffer[64 * 1024];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}
}  // namespace

FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode) {
    return writeFileAtomically(file, std::span<const std::string_view>(&contents, 1), mode);
}

FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               std::filesystem::perms mode) {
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
    for (const auto piece : pieces)
        if (!writeAll(fd, piece)) return fail("write");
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

std::shared_ptr<const HeldFile> HeldFile::open(const std::filesystem::path& file, std::size_t maxBytes) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size);
    if (fd < 0) return nullptr;
    std::string text;
    // Less than the size the file had when it was opened: it was cut short meanwhile.
    if (!readAll(fd, maxBytes, size, text) || text.size() < size) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const HeldFile>(new HeldFile(fd, std::move(text)));
}

std::shared_ptr<const HeldFile> HeldFile::opened(const std::filesystem::path& file, std::string text) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, text.size(), size);
    if (fd < 0) return nullptr;
    if (size != text.size()) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const HeldFile>(new HeldFile(fd, std::move(text)));
}

HeldFile::~HeldFile() {
    ::close(fd_);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
    std::size_t size = 0;
    const int fd = openRegularFile(file, maxBytes, size);
    if (fd < 0) return std::nullopt;
    std::string out;
    const bool read = readAll(fd, maxBytes, size, out);
    ::close(fd);
    if (!read) return std::nullopt;
    return out;
}

std::optional<std::filesystem::path> linkAside(const std::filesystem::path& file, const std::string& stem) {
    for (int n = 1; n <= 1000; ++n) {
        const auto aside =
            file.parent_path() / (n == 1 ? stem + ".bak" : stem + "-" + std::to_string(n) + ".bak");
        if (::link(file.c_str(), aside.c_str()) == 0) return aside;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void removeLeftoverTemporaries(const std::filesystem::path& file) {
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    removeStrayTemporaries(dir, file.filename().string());
}

}  // namespace velmora
