#include "base/BundlePackage.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/BundleInfo.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersionKey = "CFBundleShortVersionString";
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr la_int64_t kTarBlockBytes = 512;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

ArchiveHandle newReader() {
    ArchiveHandle reader(archive_read_new());
    if (reader) {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    }
    return reader;
}

// The entry's path inside the bundle, or none when it would leave it: an absolute path, a ".."
// anywhere, a backslash, or a first component that is not the bundle.
std::optional<fs::path> entryPath(std::string_view name, const std::string& bundleName) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (first && part != bundleName) return std::nullopt;
        first = false;
        out /= std::string(part);
    }
    if (first) return std::nullopt;
    return out;
}

BundlePackage::Walk walk(archive* reader, const std::string& bundleName, const BundlePackage::Limits& limits,
                         BundlePackage::Visitor& visitor) {
    using Problem = BundlePackage::Problem;
    auto fail = [](Problem problem, std::string entry = {}) {
        return BundlePackage::Walk{problem, std::move(entry)};
    };
    archive_entry* entry = nullptr;
    std::vector<char> buffer(kBlockBytes);
    std::uint64_t unpacked = 0;
    std::size_t entries = 0;
    while (true) {
        const auto before = archive_filter_bytes(reader, 0);
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            // The reader also ends quietly where the bytes run out, and after a volume label followed
            // by zeros, whatever content the label's header announced. An archive written to its end
            // closes with one or two blocks of zeros right after the last entry's content; anything
            // else there means it was cut short.
            const auto ending = archive_filter_bytes(reader, 0) - before;
            if (ending < kTarBlockBytes || ending > 2 * kTarBlockBytes) return fail(Problem::damaged);
            break;
        }
        if (status != ARCHIVE_OK) return fail(Problem::damaged);
        if (++entries > limits.maxEntries) return fail(Problem::tooLarge);
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto relative = entryPath(name, bundleName);
        const auto type = archive_entry_filetype(entry);
        // Links are refused too: one could point anywhere and a later entry be written through it.
        if (!relative || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return fail(Problem::outsideBundle, name);
        if (type == AE_IFDIR) {
            // A folder holds no bytes. The reader takes an entry whose name ends in "/" for a folder
            // whatever its type says, and reads whatever content its header announces as the
            // entries that follow: a file of gigabytes with a few blocks of zeros behind it would
            // pass for a folder at the end of a complete archive.
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) != 0)
                return fail(Problem::damaged);
            if (auto p = visitor.directory(*relative); p != Problem::none) return fail(p);
            continue;
        }
        // A sparse entry unpacks to far more than it carries; a bundle has none.
        if (archive_entry_sparse_count(entry) > 0) return fail(Problem::damaged);
        const std::uint64_t budget = limits.maxUnpackedBytes - unpacked;
        if (archive_entry_size_is_set(entry) &&
            (archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > budget))
            return fail(Problem::tooLarge);
        if (auto p = visitor.beginFile(*relative); p != Problem::none) return fail(p);
        while (true) {
            const auto read = archive_read_data(reader, buffer.data(), buffer.size());
            if (read < 0) return fail(Problem::damaged);
            if (read == 0) break;
            // Counted as it is read: the header's size is the archive's word, not a limit.
            unpacked += static_cast<std::uint64_t>(read);
            if (unpacked > limits.maxUnpackedBytes) return fail(Problem::tooLarge);
            if (auto p = visitor.data(buffer.data(), static_cast<std::size_t>(read)); p != Problem::none)
                return fail(p);
        }
        if (auto p = visitor.endFile(); p != Problem::none) return fail(p);
    }
    return {};
}

// Keeps the bundle's information list in memory and drops every other file's bytes.
class InfoListReader final : public BundlePackage::Visitor {
  public:
    explicit InfoListReader(const std::string& bundleName)
        : listPath_(fs::path(bundleName) / "Contents" / "Info.plist") {}

    // A folder at the list's path, or anything below it, would leave no list there once unpacked
    // (an unpacker cannot make both): the package is damaged, whatever an earlier copy stated.
    BundlePackage::Problem directory(const fs::path& path) override {
        return atOrBelowList(path) ? BundlePackage::Problem::damaged : BundlePackage::Problem::none;
    }
    BundlePackage::Problem beginFile(const fs::path& path) override {
        if (path != listPath_ && atOrBelowList(path)) return BundlePackage::Problem::damaged;
        reading_ = path == listPath_;
        if (reading_) {
            list_.clear();
            oversized_ = false;
        }
        return BundlePackage::Problem::none;
    }
    BundlePackage::Problem data(const char* bytes, std::size_t size) override {
        if (!reading_ || oversized_) return BundlePackage::Problem::none;
        // A list beyond what the reader of information lists takes states nothing.
        if (list_.size() + size > BundleInfo::kMaxBytes) {
            oversized_ = true;
            list_.clear();
            return BundlePackage::Problem::none;
        }
        list_.append(bytes, size);
        return BundlePackage::Problem::none;
    }
    BundlePackage::Problem endFile() override {
        if (!reading_) return BundlePackage::Problem::none;
        reading_ = false;
        version_.reset();
        if (oversized_) return BundlePackage::Problem::none;
        const auto info = BundleInfo::parse(list_);
        if (info.status == BundleInfo::Status::ok && info.info.contains(kVersionKey) &&
            info.info[kVersionKey].is_string() && !info.info[kVersionKey].get<std::string>().empty())
            version_ = info.info[kVersionKey].get<std::string>();
        return BundlePackage::Problem::none;
    }

    const std::optional<std::string>& version() const { return version_; }

  private:
    bool atOrBelowList(const fs::path& path) const {
        auto [listEnd, pathIt] = std::mismatch(listPath_.begin(), listPath_.end(), path.begin(), path.end());
        return listEnd == listPath_.end();
    }

    fs::path listPath_;
    std::string list_;
    bool reading_ = false;
    bool oversized_ = false;
    std::optional<std::string> version_;
};

}  // namespace

BundlePackage::Walk BundlePackage::walkFile(const fs::path& package, const std::string& bundleName,
                                            const Limits& limits, Visitor& visitor) {
    auto reader = newReader();
    if (!reader || archive_read_open_filename(reader.get(), package.c_str(), kBlockBytes) != ARCHIVE_OK)
        return {Problem::damaged, {}};
    return walk(reader.get(), bundleName, limits, visitor);
}

BundlePackage::Walk BundlePackage::walkMemory(std::string_view package, const std::string& bundleName,
                                              const Limits& limits, Visitor& visitor) {
    auto reader = newReader();
    if (!reader || archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return {Problem::damaged, {}};
    return walk(reader.get(), bundleName, limits, visitor);
}

BundlePackage::Stated BundlePackage::statedVersion(std::string_view package, const std::string& bundleName,
                                                   const Limits& limits) {
    InfoListReader reader(bundleName);
    Stated out;
    out.walk = walkMemory(package, bundleName, limits, reader);
    out.version = reader.version();
    return out;
}

}  // namespace velmora
