#include "base/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
}  // namespace

FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode) {
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = ".";
    name.append(file.filename().string());
    name.append(".tmp-XXXXXX");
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

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

}  // namespace velmora
