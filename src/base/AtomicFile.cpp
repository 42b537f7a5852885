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
}  // namespace

FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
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
    if (!writeAll(fd, contents)) return fail("write");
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

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
    return readWholeFile(file, maxBytes, 0);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes,
                                         std::size_t spareEighths) {
    // Opened without waiting, so that a FIFO with no writer cannot hold the caller; then only a
    // regular file is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::nullopt;
    std::string out;
    const auto size = static_cast<std::size_t>(st.st_size);
    out.reserve(size + size / 8 * spareEighths);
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
