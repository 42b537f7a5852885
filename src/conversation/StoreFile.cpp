#include "conversation/StoreFile.hpp"

#include <sodium.h>

#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

StoreFile::StoreFile(const std::string& fileName, std::string context, const Clock& clock, Archiver archiver)
    : path_(AppPaths::appSupportDirectory() / fileName),
      context_(std::move(context)),
      clock_(clock),
      archiver_(archiver) {}

StoreFile::Contents StoreFile::read() {
    protected_ = false;
    Contents c;
    std::error_code ec;
    if (!fs::exists(path_, ec)) return c;
    auto bytes = readWholeFile(path_);
    if (!bytes || fs::is_directory(path_, ec)) {
        c.status = Contents::Status::Unreadable;
        reject(c);
        return c;
    }
    c.status = Contents::Status::Read;
    c.bytes = std::move(*bytes);
    c.document = json::parse(c.bytes);
    return c;
}

void StoreFile::reject(const Contents& contents) {
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(contents.bytes.data()), contents.bytes.size(),
                       nullptr, 0);
    bool readable = contents.status == Contents::Status::Read;
    if (readable && archivedDigest_ == digest) return;  // this content is already kept aside
    auto result = archiver_(path_, context_, clock_.wallNow());
    if (!result.safeToReplace()) {
        protected_ = true;
        return;
    }
    if (readable && result.outcome == AppPaths::ArchiveResult::Outcome::Archived) archivedDigest_ = digest;
}

void StoreFile::logDecodeFailure(const std::string& error) const {
    logTagged(context_, "decode failed: " + error);
}

FileResult StoreFile::write(const json::Json& document) {
    if (protected_) {
        FileResult refused{"damaged content could not be preserved"};
        logTagged(context_, "Not replacing " + path_.string() + ": " + refused.error, LogLevel::Error);
        return refused;
    }
    auto result = writeFileAtomically(path_, json::dumpPretty(document));
    if (!result)
        logTagged(context_, "Could not save " + path_.string() + ": " + result.error, LogLevel::Error);
    return result;
}

}  // namespace velmora
