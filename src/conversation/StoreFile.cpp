#include "conversation/StoreFile.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <sodium.h>

#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/WrittenJsonReader.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

StoreFile::StoreFile(const std::string& fileName, std::string context, const Clock& clock, Archiver archiver,
                     std::size_t maxBytes)
    : path_(AppPaths::appSupportDirectory() / fileName),
      context_(std::move(context)),
      clock_(clock),
      archiver_(archiver),
      maxBytes_(maxBytes) {}

namespace {
std::optional<StoreFile::Identity> identityFrom(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return StoreFile::Identity{
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}
}  // namespace

std::optional<StoreFile::Identity> StoreFile::currentIdentity() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

std::optional<StoreFile::Identity> StoreFile::identityOf(const HeldFile& file) {
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

bool StoreFile::isUnchanged() const {
    return known_ && currentIdentity() == known_;
}

StoreFile::Contents StoreFile::read() {
    // Held open, so that content kept aside is the very bytes that were read.
    auto c = readWhole(true);
    if (c.status == Contents::Status::Read) parse(c);
    return c;
}

void StoreFile::parse(Contents& c) {
    // The file as the stores write it reads fast; anything else takes the general parser.
    const auto text = c.text().substr(byteOrderMarkLength(c.text()));
    c.document = readWrittenJson(text);
    c.writtenForm = c.document.has_value() && text.size() == c.text().size();
    if (c.document) return;
    auto budget = json::MemoryBudget::forText(text.size());
    c.document = json::parse(text, budget);
    if (c.document || budget.spent() || text::isValidUtf8(text)) return;
    // A stray byte that is not UTF-8 does not cost the whole file: it reads as U+FFFD.
    const auto repaired = text::sanitizeUtf8(text);
    auto again = json::MemoryBudget::forText(repaired.size());
    c.document = json::parse(repaired, again);
    c.repaired = c.document.has_value();
}

StoreFile::Contents StoreFile::readHeld() {
    return readWhole(true);
}

StoreFile::Contents StoreFile::readWhole(bool hold) {
    protected_ = false;
    known_.reset();
    // The first read of a run clears what writes of an earlier run left half done.
    if (!opened_) {
        opened_ = true;
        removeLeftoverTemporaries(path_);
    }
    Contents c;
    std::error_code ec;
    if (!fs::exists(path_, ec)) return c;
    // The identity is only remembered when the file stayed the same version while it was read.
    auto before = currentIdentity();
    // Beyond the cap the file is not read at all, and kept aside without being copied (once).
    if (before && static_cast<std::uint64_t>(before->size) > maxBytes_) {
        c.status = Contents::Status::Unreadable;
        if (!keptAsideAlready())
            keepOversizedAside(before->size,
                               "it is over the limit of " + std::to_string(maxBytes_) + " bytes");
        return c;
    }
    // A file cut short while it was held is read again as it is now.
    // A folder in its place holds nothing to read or keep aside, and no write can replace it.
    if (fs::is_directory(path_, ec)) {
        c.status = Contents::Status::Unreadable;
        return c;
    }
    if (hold) c.held = HeldFile::open(path_, maxBytes_);
    std::optional<std::string> bytes;
    if (!c.held) bytes = readWholeFile(path_, maxBytes_);
    if (!bytes && !c.held) {
        c.held.reset();
        c.status = Contents::Status::Unreadable;
        reject(c);
        return c;
    }
    c.status = Contents::Status::Read;
    if (bytes) c.bytes = std::move(*bytes);
    // A held file is the version that was opened, whatever the path names now.
    if (before && currentIdentity() == before && before->size == static_cast<std::int64_t>(c.text().size()) &&
        (!c.held || identityOf(*c.held) == before))
        known_ = before;
    return c;
}

bool StoreFile::keptAsideAlready() const {
    return keptAside_ && currentIdentity() == keptAside_;
}

void StoreFile::rememberKeptAside(const fs::path& copy) {
    keptAside_ = currentIdentity();
    keptAsideCopy_ = copy;
}

void StoreFile::keepAsideUnread() {
    known_.reset();
    if (keptAsideAlready()) return;
    const auto identity = currentIdentity();
    keepOversizedAside(identity ? identity->size : 0, "there is not enough memory to read it");
}

std::optional<fs::path> StoreFile::reject(const Contents& contents) {
    known_.reset();
    auto copy = [](const fs::path& path) { return path.empty() ? std::nullopt : std::optional(path); };
    if (keptAsideAlready()) return copy(keptAsideCopy_);
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(contents.text().data()), contents.text().size(),
                       nullptr, 0);
    bool readable = contents.status == Contents::Status::Read;
    if (readable && archivedDigest_ == digest) return copy(archivedCopy_);  // already kept aside
    // The copy is made from the descriptor the content was read through, of the size read: a file
    // that another program grows or replaces meanwhile is kept as it was read.
    const int descriptor = contents.held ? contents.held->descriptor() : -1;
    const auto size = static_cast<std::uint64_t>(contents.text().size());
    auto result = archiver_(path_, descriptor, size, context_, clock_.wallNow());
    if (!result.safeToReplace()) {
        protected_ = true;
        return std::nullopt;
    }
    if (result.outcome != AppPaths::ArchiveResult::Outcome::Archived) return std::nullopt;
    if (readable) {
        archivedDigest_ = digest;
        archivedCopy_ = result.archive;
    }
    rememberKeptAside(result.archive);
    return result.archive;
}

void StoreFile::keepOversizedAside(std::int64_t size, const std::string& why) {
    known_.reset();
    const std::string stamp = text::replaceAll(timefmt::iso8601(clock_.wallNow()), ":", "-");
    const auto aside = linkAside(path_, path_.filename().string() + ".corrupt-" + stamp);
    if (!aside) {
        protected_ = true;
        keptAside_.reset();
        logTagged(
            context_,
            "Could not preserve over-large file " + path_.string() + " (" + std::to_string(size) + " bytes)",
            LogLevel::Error);
        return;
    }
    rememberKeptAside(*aside);  // the link itself changes the file's change time
    logTagged(context_, "File of " + std::to_string(size) + " bytes not read (" + why +
                            "); preserved unread: " + aside->string());
}

void StoreFile::logDecodeFailure(const std::string& error) const {
    logTagged(context_, "decode failed: " + error);
}

FileResult StoreFile::write(const json::Json& document) {
    if (protected_) return writeText(std::string());  // refused before anything is serialised
    return writeText(json::dumpPretty(document));
}

std::string StoreFile::carriedMarker(const std::string& nonce, std::size_t index) {
    return "\x01velmora-" + nonce + "-" + std::to_string(index);
}

std::optional<json::Json> StoreFile::parsePiece(std::string_view text, bool& repaired) {
    auto budget = json::MemoryBudget::forText(text.size());
    if (auto parsed = json::parse(text, budget)) return parsed;
    if (budget.spent() || text::isValidUtf8(text)) return std::nullopt;
    const auto clean = text::sanitizeUtf8(text);
    auto again = json::MemoryBudget::forText(clean.size());
    auto parsed = json::parse(clean, again);
    repaired = repaired || parsed.has_value();
    return parsed;
}

FileResult StoreFile::write(const json::Json& document, const std::vector<Carried>& carried) {
    if (protected_) return writeText(std::string());
    const std::string outline = json::dumpPretty(document);
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // where each marker stands
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (start, index into carried)
    for (std::size_t i = 0; i < carried.size(); ++i) {
        const auto quoted = json::quoted(carried[i].marker);
        const auto find = carried[i].member ? quoted + ": " + quoted : quoted;
        const auto at = outline.find(find);
        if (at == std::string::npos) return FileResult{"a piece kept as it was could not be written back"};
        spans.emplace_back(at, at + find.size());
        order.emplace_back(at, i);
    }
    std::sort(order.begin(), order.end());
    std::vector<FilePiece> pieces;
    std::size_t copied = 0;
    for (const auto& [at, i] : order) {
        pieces.push_back(FilePiece{std::string_view(outline).substr(copied, at - copied)});
        pieces.push_back(FilePiece{carried[i].raw});
        copied = spans[i].second;
    }
    pieces.push_back(FilePiece{std::string_view(outline).substr(copied)});
    return writeText(std::span<const FilePiece>(pieces));
}

FileResult StoreFile::writeText(const std::string& text) {
    const FilePiece whole{text};
    return writeText(std::span<const FilePiece>(&whole, 1));
}

FileResult StoreFile::writeText(std::span<const FilePiece> pieces) {
    if (protected_) {
        FileResult refused{"damaged content could not be preserved"};
        logTagged(context_, "Not replacing " + path_.string() + ": " + refused.error, LogLevel::Error);
        return refused;
    }
    known_.reset();
    auto result = writeFileAtomically(path_, pieces);
    if (!result) {
        logTagged(context_, "Could not save " + path_.string() + ": " + result.error, LogLevel::Error);
        return result;
    }
    // The file was just replaced by a new one of this size; anything else found here is not ours.
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    if (auto written = currentIdentity(); written && written->size == static_cast<std::int64_t>(size))
        known_ = written;
    return result;
}

}  // namespace velmora
