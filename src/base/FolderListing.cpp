/*
 * Reads a folder one entry at a time through the POSIX directory stream and turns each entry's
 * type into a ListedKind. The constructor opens the stream, next() advances it and the destructor
 * closes it, so the stream lives as long as the reader. opened() must be true before next() is
 * called, since readdir needs a valid stream.
 */
#include "base/FolderListing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velmora::detail {

FolderReader::FolderReader(const std::filesystem::path& folder) noexcept : dir_(::opendir(folder.c_str())) {}

FolderReader::~FolderReader() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

namespace {
ListedKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return ListedKind::file;
    if (S_ISDIR(mode)) return ListedKind::folder;
    if (S_ISLNK(mode)) return ListedKind::link;
    return ListedKind::other;
}
}  // namespace

bool FolderReader::next(std::string_view& name, ListedKind& kind, bool& failed) noexcept {
    DIR* dir = static_cast<DIR*>(dir_);
    for (;;) {
        // readdir returns null both at the end and on an error, and only an error sets errno.
        // Clearing it before each call keeps an older value from passing for a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failed = errno != 0;
            return false;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The view points into the stream's own entry, so it holds only until the next call or the
        // closing of the folder.
        name = entry->d_name;
        switch (entry->d_type) {
            case DT_REG:
                kind = ListedKind::file;
                return true;
            case DT_DIR:
                kind = ListedKind::folder;
                return true;
            case DT_LNK:
                kind = ListedKind::link;
                return true;
            case DT_UNKNOWN: {
                // Some file systems do not tell the type in the listing: asked of the entry itself.
                struct stat st {};
                kind = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                           ? kindOf(st.st_mode)
                           : ListedKind::other;
                return true;
            }
            default:
                kind = ListedKind::other;
                return true;
        }
    }
}

}  // namespace velmora::detail
