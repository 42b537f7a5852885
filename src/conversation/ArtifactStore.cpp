#include "conversation/ArtifactStore.hpp"

#include "base/AtomicFile.hpp"
#include "base/Base64.hpp"
#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "support/AppPaths.hpp"

namespace velmora::ArtifactStore {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFolder = "artifacts";

}  // namespace

std::string trackNameFromCaption(const std::string& caption) {
    std::string name = caption;
    if (auto dash = name.find(" \u2014 "); dash != std::string::npos) name = name.substr(dash + 5);
    if (auto before = name.find(" (BEFORE"); before != std::string::npos) name.resize(before);
    return text::trimSpaces(name);
}

std::vector<ArtifactRef> save(const std::vector<AgentToolOutputPayload::ImageAttachment>& images,
                              const std::string& threadID, const std::string& callID) {
    std::vector<ArtifactRef> refs;
    // Images of a call outside any thread (no thread id) lie loose in the folder itself, where
    // pruning never reaches them; any other id must be one safe name.
    const bool loose = threadID.empty();
    if ((!loose && !RandomId::isSafePathComponent(threadID)) || !RandomId::isSafePathComponent(callID))
        return refs;
    auto folder =
        AppPaths::appSupportDirectory(loose ? std::string(kFolder) : std::string(kFolder) + "/" + threadID);
    for (std::size_t n = 0; n < images.size(); ++n) {
        const auto& image = images[n];
        auto comma = image.dataURL.find(',');
        if (comma == std::string::npos) continue;
        auto bytes = decodeBase64Strict(std::string_view(image.dataURL).substr(comma + 1));
        if (!bytes) continue;
        const char* extension = text::startsWith(image.dataURL, "data:image/png") ? "png" : "jpg";
        auto file = folder / (callID + "-" + std::to_string(n) + "." + extension);
        if (!writeFileAtomically(file, *bytes)) continue;
        refs.push_back(ArtifactRef{"spectrogram", trackNameFromCaption(image.caption), file.string()});
    }
    return refs;
}

std::optional<fs::path> threadFolderPath(const std::string& threadID) {
    if (!RandomId::isSafePathComponent(threadID)) return std::nullopt;
    return AppPaths::supportDirectoryPath() / kFolder / threadID;
}

void deleteArtifacts(const std::string& threadID) {
    if (!RandomId::isSafePathComponent(threadID)) return;
    std::error_code ec;
    fs::remove_all(AppPaths::appSupportDirectory(std::string(kFolder)) / threadID, ec);
}

void pruneOrphanedArtifacts(const std::set<std::string>& liveThreadIDs) {
    std::error_code ec;
    fs::directory_iterator it(AppPaths::appSupportDirectory(std::string(kFolder)), ec);
    if (ec) return;
    std::vector<fs::path> orphans;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code statusError;
        // A link is not a folder of ours, even when it points at one.
        auto status = it->symlink_status(statusError);
        if (statusError || !fs::is_directory(status)) continue;
        if (!liveThreadIDs.count(name)) orphans.push_back(it->path());
    }
    if (ec) return;
    for (const auto& orphan : orphans) {
        std::error_code removeError;
        fs::remove_all(orphan, removeError);
    }
}

}  // namespace velmora::ArtifactStore
