#include "assembly/ProfileFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "adapters/FileDefaults.hpp"
#include "base/HeldFolder.hpp"
#include "base/XdgFolder.hpp"
#include "platform/Log.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEmbeddedProfileFolder = "Velmora-demo";
constexpr const char* kHostedProfileFolder = "Velmora";

// What the application itself writes in a profile folder; a fresh start removes these and nothing
// else.
constexpr std::array<std::string_view, 14> kWrittenNames = {
    "conversation.json",   "memories.json",    "project-data.json",  "auth.json",   "defaults.json",
    "learned-ranges.json", "editor-face.json", "playhead-trace.log", "artifacts",   "Captures",
    "tool-logs",           "updates",          "downloads",          "plugin-home",
};

// A name the application writes, or one its writes leave beside such a name: the temporary file of
// an atomic write cut short (".<name>.tmp-XXXXXX") and a damaged file's copy ("<name>.corrupt-…").
bool writtenByTheApplication(const std::string& entry) {
    for (const auto name : kWrittenNames) {
        if (entry == name) return true;
        const std::string temporary = "." + std::string(name) + ".tmp-";
        if (entry.size() == temporary.size() + 6 && entry.compare(0, temporary.size(), temporary) == 0)
            return true;
        const std::string aside = std::string(name) + ".corrupt-";
        if (entry.compare(0, aside.size(), aside) == 0 && entry.ends_with(".bak")) return true;
    }
    return false;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The path with every link resolved as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : full;
}

// Whether `inner` is `folder` itself or lies anywhere inside it.
bool within(const fs::path& inner, const fs::path& folder) {
    const auto outer = resolved(folder);
    const auto path = resolved(inner);
    auto o = outer.begin();
    auto p = path.begin();
    for (; o != outer.end() && !o->empty(); ++o, ++p)
        if (p == path.end() || *o != *p) return false;
    return true;
}

bool isLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The path as it is written, only without trailing separators ("." and ".." are kept: after a link,
// ".." is not where the text seems to lead).
fs::path withoutTrailingSlashes(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Whether the open folder `dir` holds `name` and nothing else, `name` being the file open at `fd`.
bool holdsOnly(int dir, const char* name, int fd) {
    struct stat entry {};
    struct stat open {};
    return entryNamesAt(dir) == std::vector<std::string>{name} &&
           ::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           entry.st_dev == open.st_dev && entry.st_ino == open.st_ino;
}

// Leaves the mark in the open folder `dir` that this run has just made.
void writeMark(int dir) {
    const int fd =
        ::openat(dir, ProfileFolder::kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string_view text = "Created by Velmora's demo; \"--fresh\" may empty it.\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

ProfileFolder::ProfileFolder(bool embedded, const std::optional<fs::path>& named, bool fresh,
                             const Hooks& hooks) {
    if (named) {
        ::setenv(AppPaths::kSupportDirEnv, named->c_str(), 1);
    } else if (embedded && environment(AppPaths::kSupportDirEnv).empty()) {
        ::setenv(AppPaths::kSupportDirEnv, (xdgFolder(XdgFolder::Data) / kEmbeddedProfileFolder).c_str(), 1);
    }
    auto folder = AppPaths::supportDirectoryPath();
    const auto hosted = xdgFolder(XdgFolder::Data) / kHostedProfileFolder;
    if (embedded && (within(folder, hosted) || within(hosted, folder))) {
        std::string pattern = (fs::temp_directory_path() / "velmora-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            temporary_ = pattern;
            logLine("The demo does not run on " + folder.string() +
                        ", which is or holds the hosted profile " + hosted.string() +
                        "; this run keeps its files in " + temporary_.string() + ", removed when it ends",
                    LogLevel::Error);
            ::setenv(AppPaths::kSupportDirEnv, temporary_.c_str(), 1);
            folder = temporary_;
        }
    }
    // A folder made here and now is the embedded services' own; one that exists is not known to be.
    // Its parent is opened once (a link there is followed at that open only), and the folder is made,
    // looked at and opened relative to it, never through a link at its own name: the mark, the lock,
    // the check and every removal of a fresh start go through that open folder, whatever either path
    // names meanwhile.
    const auto path = withoutTrailingSlashes(folder);  // a trailing "/" would follow a link
    const auto parentPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const auto name = path.has_filename() ? path.filename() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parentPath, ec);
    bool created = false;
    bool linked = false;
    int dir = -1;
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        struct stat made {};
        created = ::mkdirat(parent, name.c_str(), 0700) == 0 && embedded && temporary_.empty() &&
                  ::fstatat(parent, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode);
        if (hooks.made) hooks.made();
        dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Only the very folder made above counts as made by this run, not one put in its place.
        if (created &&
            (dir < 0 || ::fstat(dir, &st) != 0 || st.st_dev != made.st_dev || st.st_ino != made.st_ino))
            created = false;
        linked =
            dir < 0 && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        ::close(parent);
    } else {
        linked = isLink(path);
    }
    if (dir < 0) {
        created = false;  // whatever stands there now is not the folder this run made
        // A profile that is a link is still held while the run lasts, though never marked nor emptied.
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (hooks.opened) hooks.opened();
    // Not holding it is no reason to stop (a "--print-health" beside the running window), but such a
    // run only reads the profile and its settings: the files belong to the run that holds it.
    lock_ = dir >= 0 ? std::make_unique<ProfileLock>(dir, folder) : std::make_unique<ProfileLock>(folder);
    if (!lock_->held()) {
        const std::string why = lock_->refusal() == ProfileLock::kInUse
                                    ? "another Velmora holds its profile"
                                    : "the lock of its profile could not be taken (" + lock_->refusal() + ")";
        readOnly_.push_back(std::make_unique<ReadOnlyFolder>(folder, why));
        // The hosted services keep their settings outside the profile folder.
        if (!embedded)
            readOnly_.push_back(
                std::make_unique<ReadOnlyFolder>(FileDefaults::defaultLocation().parent_path(), why));
    }
    // A folder that holds anything but this run's lock was filled by someone else meanwhile.
    if (created && lock_->held() && holdsOnly(dir, ProfileLock::kFileName, lock_->descriptor()))
        writeMark(dir);
    if (!lock_->held() && lock_->refusal() != ProfileLock::kInUse)
        logLine("This run does not hold the profile " + folder.string() + ": " + lock_->refusal(),
                LogLevel::Error);
    if (fresh) {
        if (!embedded) {
            logLine("--fresh is only for the demo profile; the hosted profile is kept", LogLevel::Error);
        } else if (temporary_.empty()) {  // a temporary folder is new and empty already
            startFresh(folder, linked ? -1 : dir, linked);
        }
    }
    // The run's removals in its own folders go through the folder it holds, for as long as it holds it.
    if (dir >= 0 && lock_->held())
        held_ = std::make_unique<HeldFolder>(folder, dir);
    else if (dir >= 0)
        ::close(dir);
}

void ProfileFolder::startFresh(const fs::path& folder, int dir, bool linked) {
    auto refuse = [&](const std::string& why) {
        logLine("--fresh refused for " + folder.string() + ": " + why + "; its files are kept",
                LogLevel::Error);
    };
    if (!folder.is_absolute()) return refuse("a relative folder is never emptied");
    for (const auto& part : folder)
        if (part == "..") return refuse("a path that climbs back out of a folder (\"..\") is never emptied");
    if (dir < 0) return refuse(linked ? "it is a link to another folder" : "it cannot be opened");
    if (!lock_->held()) return refuse(lock_->refusal());
    struct stat mark {};
    if (::fstatat(dir, kMarkName, &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode))
        return refuse("it is not a folder that the demo created");

    std::vector<std::string> kept;
    for (const auto& name : entryNamesAt(dir)) {
        if (name == ProfileLock::kFileName || name == kMarkName) continue;
        struct stat st {};
        // A link is never followed nor taken for something the application wrote.
        if (!writtenByTheApplication(name) || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(st.st_mode)) {
            kept.push_back(name);
            continue;
        }
        if (!removeEntryAt(dir, name)) kept.push_back(name);
    }
    if (kept.empty()) return;
    std::string names;
    for (const auto& name : kept) names += (names.empty() ? "" : ", ") + name;
    logLine("--fresh kept in " + folder.string() +
                " what the application did not write there (or could not remove): " + names,
            LogLevel::Info);
}

ProfileFolder::~ProfileFolder() {
    readOnly_.clear();
    held_.reset();
    lock_.reset();
    if (temporary_.empty()) return;
    std::error_code ec;
    fs::remove_all(temporary_, ec);
}

}  // namespace velmora
