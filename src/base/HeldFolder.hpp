#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The folder this run holds (its profile), kept open for as long as the object lives. Every removal
// the application makes in its own folders goes through that open folder and never through the path
// that named it: when the path, or a folder above it, is renamed or replaced by a link meanwhile, the
// removals still land in the held folder, and nothing outside it is removed. The updater's files are
// written there the same way; other reads and writes keep going by path.
class HeldFolder {
  public:
    // Takes `descriptor`, an open folder that `folder` named, and closes it when the object goes.
    HeldFolder(const std::filesystem::path& folder, int descriptor);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int descriptor() const { return fd_; }

  private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

// One of the application's own folders, opened for changing and reading the entries in it; closed
// when the object goes. A folder inside a held folder is opened from the held folder's descriptor,
// one name at a time and never through a link. While a folder is held, one outside it is not opened
// at all; while none is (a program that holds no profile), it is opened from its parent's path, and
// never when it is itself a link.
// Not open when the folder is a link, is not a folder or cannot be opened: then nothing is removed or
// written. Nothing is changed either in a folder this run may only read (ReadOnlyFolder).
class SweptFolder {
  public:
    struct Entry {
        std::string name;
        bool isFolder = false;  // as the entry is itself: a link is never a folder
        std::int64_t modifiedNanoseconds = 0;
    };

    explicit SweptFolder(const std::filesystem::path& folder);
    ~SweptFolder();
    SweptFolder(const SweptFolder&) = delete;
    SweptFolder& operator=(const SweptFolder&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Whether the folder's path, followed as it stands now, still leads to the folder open here (it may
    // not when the path or a folder above it was replaced since the held folder was opened).
    bool pathLeadsHere() const;
    // Every entry but "." and "..", hidden ones included, in listing order; nothing when the folder is
    // not open or cannot be listed.
    std::optional<std::vector<Entry>> entries() const;
    // The entry `name` as it is now; nothing when it is gone or cannot be looked at.
    std::optional<Entry> entry(const std::string& name) const;
    // Removes the entry `name`, a folder with everything in it; a link is removed as a link and never
    // followed. Whether it went.
    bool remove(const std::string& name) const;
    // Makes the file `name` (owner-only) holding `bytes`, where nothing may stand yet; whether it was
    // written whole. A file cut short is removed again.
    bool create(const std::string& name, std::string_view bytes) const;
    // Renames the entry `from` to `to` in this folder, replacing a file there; whether it did.
    bool rename(const std::string& from, const std::string& to) const;
    // Opens the regular file `name` for reading (a link in its place is followed); -1 when there is
    // none. The caller closes it.
    int openToRead(const std::string& name) const;
    // Whether the entry `name` (a link there followed) is the very file open at `descriptor`.
    bool leadsTo(const std::string& name, int descriptor) const;

  private:
    // Whether `name` is one entry of this open folder (no separator, not "." nor "..").
    bool oneName(const std::string& name) const;
    // The same, when this run may also change the folder.
    bool changeable(const std::string& name) const;

    std::filesystem::path path_;
    int fd_ = -1;
};

// The names in the open folder `dir` (without "." and "..").
std::vector<std::string> entryNamesAt(int dir);
// Removes `name` in the open folder `dir`, a folder with everything in it, never following a link (a
// link, anywhere inside too, is removed as a link); whether it went.
bool removeEntryAt(int dir, const std::string& name);

}  // namespace velmora
