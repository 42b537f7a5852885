#include "conversation/ArtifactStore.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/AtomicFile.hpp"
#include "base/Base64.hpp"
#include "base/HeldFolder.hpp"
#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "support/AppPaths.hpp"

namespace velmora::ArtifactStore {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFolder = "artifacts";

// A call id names files in a thread's folder: anything but a separator or a control character.
bool acceptableCallID(std::string_view callID) {
    for (const char c : callID)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return false;
    return true;
}

constexpr std::size_t kHashDigits = 16;

// True when the id ends in as many hex digits (either case) as the hash that shortened names end in.
bool endsLikeAHash(std::string_view callID) {
    if (callID.size() < kHashDigits) return false;
    for (const char c : callID.substr(callID.size() - kHashDigits))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The file of a call's image at `position`: the call id, "-", the position, "." and the extension.
// An id too long for that name to be written (its temporary name included) is cut at a character
// and followed by a hash of the whole id, so that one id always names the same file. Hashed names
// keep to names whose id part ends in hex digits: an id that ends so itself is hashed too, as far as
// the name can hold it, and no id's own name can be another id's hashed one.
std::string imageFileName(const std::string& callID, std::size_t position, std::string_view extension) {
    std::string tail = "-" + std::to_string(position) + "." + std::string(extension);
    if (callID.size() + tail.size() <= kLongestAtomicFileName && !endsLikeAHash(callID)) return callID + tail;
    std::array<unsigned char, kHashDigits / 2> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(callID.data()),
                       callID.size(), nullptr, 0);
    std::array<char, kHashDigits + 1> hash{};
    sodium_bin2hex(hash.data(), hash.size(), digest.data(), digest.size());
    std::size_t kept = std::min(callID.size(), kLongestAtomicFileName - tail.size() - kHashDigits);
    while (kept > 0 && kept < callID.size() && (static_cast<unsigned char>(callID[kept]) & 0xC0) == 0x80)
        --kept;
    return callID.substr(0, kept) + hash.data() + tail;
}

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
    // pruning never reaches them; any other thread id must be one safe name.
    const bool loose = threadID.empty();
    if ((!loose && !RandomId::isSafePathComponent(threadID)) || !acceptableCallID(callID)) return refs;
    auto folder =
        AppPaths::appSupportDirectory(loose ? std::string(kFolder) : std::string(kFolder) + "/" + threadID);
    for (std::size_t n = 0; n < images.size(); ++n) {
        const auto& image = images[n];
        auto comma = image.dataURL.find(',');
        if (comma == std::string::npos) continue;
        auto bytes = decodeBase64Strict(std::string_view(image.dataURL).substr(comma + 1));
        if (!bytes) continue;
        const char* extension = text::startsWith(image.dataURL, "data:image/png") ? "png" : "jpg";
        auto file = folder / imageFileName(callID, n, extension);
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
    // Removed by descriptor inside the artifacts folder; a thread entry that is a link goes as a link.
    // The thread was deleted where the path leads: when that is no longer the folder held, its
    // namesake there is not the one deleted.
    const SweptFolder artifacts(AppPaths::appSupportDirectory(std::string(kFolder)));
    if (artifacts.pathLeadsHere()) artifacts.remove(threadID);
}

void pruneOrphanedArtifacts(const std::set<std::string>& liveThreadIDs) {
    // An artifacts folder that is a link, or no folder, is not the application's: nothing is removed.
    SweptFolder artifacts(AppPaths::appSupportDirectory(std::string(kFolder)));
    // The live threads were read where the path leads: when that is no longer the folder held, they
    // say nothing of which of its folders are orphans.
    if (!artifacts.pathLeadsHere()) return;
    const auto entries = artifacts.entries();
    if (!entries) return;
    for (const auto& entry : *entries) {
        // A link is not a folder of ours, even when it points at one.
        if (entry.name.front() == '.' || !entry.isFolder || liveThreadIDs.count(entry.name)) continue;
        artifacts.remove(entry.name);
    }
}

}  // namespace velmora::ArtifactStore
