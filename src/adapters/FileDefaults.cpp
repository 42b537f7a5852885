#include "adapters/FileDefaults.hpp"

#include <chrono>
#include <cstdlib>

#include "base/AtomicFile.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "base/XdgFolder.hpp"
#include "platform/Log.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

std::filesystem::path FileDefaults::defaultLocation() {
    return xdgFolder(XdgFolder::Config) / "Velmora" / "defaults.json";
}

FileDefaults::FileDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    removeLeftoverTemporaries(file_);
    if (!std::filesystem::exists(file_, ec)) return;
    const auto now = std::chrono::system_clock::now();
    // Over the cap: neither parsed nor copied, only linked aside (or, failing that, never replaced).
    if (const auto size = std::filesystem::file_size(file_, ec); !ec && size > kMaxBytes) {
        const std::string stamp = text::replaceAll(timefmt::iso8601(now), ":", "-");
        const auto aside = linkAside(file_, file_.filename().string() + ".corrupt-" + stamp);
        if (aside) logTagged("Defaults", "Preserved over-large defaults file unread: " + aside->string());
        writable_ = aside.has_value();
        return;
    }
    // Bounded, and only from a regular file: anything else counts as unreadable.
    const auto bytes = readWholeFile(file_, kMaxBytes);
    auto parsed = bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
    if (parsed.is_object()) {
        std::map<std::string, nlohmann::json> values;
        for (auto& [k, v] : parsed.items()) values[k] = v;
        replaceAll(std::move(values));
        return;
    }
    // Keep the unreadable file before anything replaces it; if it cannot be kept, never overwrite it.
    writable_ = AppPaths::archiveCorruptFile(file_, "Defaults", now).safeToReplace();
}

void FileDefaults::changed(const std::map<std::string, nlohmann::json>& values) {
    if (!writable_) {
        logTagged("Defaults", "not saving: the unreadable defaults file could not be preserved");
        return;
    }
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : values) doc[k] = v;
    std::error_code ec;
    if (writableAt(file_)) std::filesystem::create_directories(file_.parent_path(), ec);
    auto result =
        writeFileAtomically(file_, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (!result) logTagged("Defaults", "could not save " + file_.string() + ": " + result.error);
}

}  // namespace velmora
