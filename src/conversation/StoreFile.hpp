#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "platform/Clock.hpp"
#include "support/AppPaths.hpp"

namespace velmora {

// The file of one JSON store in the support folder. It is read whole and written whole,
// pretty-printed with sorted keys and atomically (owner-only). Content that cannot be used is copied
// aside once per distinct content, and the file is never replaced while such content could not be
// copied, so nothing the user had is lost to a later save. Not thread-safe: its store serialises.
class StoreFile {
  public:
    using Archiver = AppPaths::ArchiveResult (*)(const std::filesystem::path&, const std::string&,
                                                 Clock::WallTime);

    // `context` names the store in log lines ("ConversationStore"); `archiver` is replaceable so
    // that a failing copy can be reproduced.
    StoreFile(const std::string& fileName, std::string context, const Clock& clock,
              Archiver archiver = &AppPaths::archiveCorruptFile);

    struct Contents {
        enum class Status { Missing, Read, Unreadable };
        Status status = Status::Missing;
        std::string bytes;
        std::optional<json::Json> document;  // when the bytes parse as JSON
    };

    // Reads the file. A file that exists but cannot be read is treated as damaged (see reject).
    Contents read();
    // The content just read cannot be used: copy it aside unless this very content was copied
    // before. When the copy fails, writes are refused until a later read finds usable content.
    void reject(const Contents& contents);
    // Reads and decodes the file with `decode(document, &error)`. Nothing when there is no usable
    // file; content that does not decode is logged ("decode failed: …") and rejected.
    template <class Decode>
    auto readDecoded(Decode decode) -> decltype(decode(std::declval<const json::Json&>(), nullptr)) {
        auto contents = read();
        if (contents.status != Contents::Status::Read) return std::nullopt;
        std::string error = "the data is not valid JSON";
        if (contents.document)
            if (auto value = decode(*contents.document, &error)) return value;
        logDecodeFailure(error);
        reject(contents);
        return std::nullopt;
    }

    // Replaces the file with the document; refused while damaged content could not be copied.
    FileResult write(const json::Json& document);

    const std::filesystem::path& path() const { return path_; }
    const std::string& context() const { return context_; }

  private:
    void logDecodeFailure(const std::string& error) const;

    using Digest = std::array<unsigned char, 32>;

    std::filesystem::path path_;
    std::string context_;
    const Clock& clock_;
    Archiver archiver_;
    std::optional<Digest> archivedDigest_;
    bool protected_ = false;
};

}  // namespace velmora
