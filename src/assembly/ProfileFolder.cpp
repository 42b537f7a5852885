#include "assembly/ProfileFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/AtomicFile.hpp"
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

bool isPlainFile(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The path without a trailing separator, so that its last part names the folder itself.
fs::path withoutTrailingSeparator(const fs::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

}  // namespace

ProfileFolder::ProfileFolder(bool embedded, const std::optional<fs::path>& named, bool fresh) {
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
    const bool created = embedded && temporary_.empty() && !present(folder);
    // Not holding it is no reason to stop (a "--print-health" beside the running window reads only).
    lock_ = std::make_unique<ProfileLock>(folder);
    if (created && lock_->held())
        writeFileAtomically(folder / kMarkName, "Created by Velmora's demo; \"--fresh\" may empty it.\n");
    if (!lock_->held() && lock_->refusal() != ProfileLock::kInUse)
        logLine("This run does not hold the profile " + folder.string() + ": " + lock_->refusal(),
                LogLevel::Error);
    if (!fresh) return;
    if (!embedded) {
        logLine("--fresh is only for the demo profile; the hosted profile is kept", LogLevel::Error);
        return;
    }
    if (!temporary_.empty()) return;  // new and empty already
    startFresh(folder);
}

void ProfileFolder::startFresh(const fs::path& folder) {
    auto refuse = [&](const std::string& why) {
        logLine("--fresh refused for " + folder.string() + ": " + why + "; its files are kept",
                LogLevel::Error);
    };
    if (!folder.is_absolute()) return refuse("a relative folder is never emptied");
    if (isLink(withoutTrailingSeparator(folder))) return refuse("it is a link to another folder");
    if (!lock_->held()) return refuse(lock_->refusal());
    if (!isPlainFile(folder / kMarkName)) return refuse("it is not a folder that the demo created");

    std::vector<std::string> kept;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name == ProfileLock::kFileName || name == kMarkName) continue;
        // A link is never followed nor taken for something the application wrote.
        if (!writtenByTheApplication(name) || isLink(it->path())) {
            kept.push_back(name);
            continue;
        }
        std::error_code removal;
        fs::remove_all(it->path(), removal);
        if (removal) kept.push_back(name);
    }
    if (kept.empty()) return;
    std::string names;
    for (const auto& name : kept) names += (names.empty() ? "" : ", ") + name;
    logLine("--fresh kept in " + folder.string() +
                " what the application did not write there (or could not remove): " + names,
            LogLevel::Info);
}

ProfileFolder::~ProfileFolder() {
    lock_.reset();
    if (temporary_.empty()) return;
    std::error_code ec;
    fs::remove_all(temporary_, ec);
}

}  // namespace velmora
