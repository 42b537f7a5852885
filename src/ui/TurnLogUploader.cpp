/*
 * Sends a turn's log to the backend and then, for a shared log that was given a message ID, posts
 * the images its tool calls refer to, one request each. Every image path is checked against the
 * thread's own artifact folder before its bytes are read, encoded and wrapped in a JSON body. An
 * image that cannot be read or has no token is counted as skipped and the loop goes on, so one
 * failure does not hold back the rest.
 */
#include "ui/TurnLogUploader.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Base64.hpp"
#include "base/Text.hpp"
#include "chat/ModelTier.hpp"
#include "conversation/ArtifactStore.hpp"
#include "networking/Backend.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The extension without its dot, lower-cased.
std::string extensionOf(const fs::path& path) {
    std::string extension = path.extension().string();
    // The extension comes with its dot, so "Shot.PNG" ends up as "png"; a name without an
    // extension gives an empty string.
    if (!extension.empty()) extension.erase(0, 1);
    return text::lowercase(extension);
}

bool isImageExtension(const std::string& extension) {
    return extension == "png" || extension == "jpg" || extension == "jpeg";
}

// Whether `path` lies inside `folder`; both are canonical.
bool isInside(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, since a plain text prefix would place /a/bc inside /a/b. The
    // last check turns down the folder itself, which has no component left over.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return p != path.end();
}

// A missing key and a value that is not a string both give the fallback.
std::string stringOr(const json::Json& object, const char* key, const char* fallback) {
    auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
    return fallback;
}

}  // namespace

std::optional<std::string> TurnLogUploader::readArtifact(const std::string& threadID,
                                                         const std::string& path) {
    auto folder = ArtifactStore::threadFolderPath(threadID);
    if (!folder || path.empty()) return std::nullopt;
    const fs::path given(path);
    // These checks need only the path's text, so an unsuitable path is refused before the file
    // system is touched.
    if (!given.is_absolute() || !isImageExtension(extensionOf(given))) return std::nullopt;

    std::error_code ec;
    // Canonical paths have links and ".." resolved, so isInside compares real locations; a path
    // that does not exist fails here with an error code instead of an exception.
    const fs::path realFolder = fs::canonical(*folder, ec);
    if (ec) return std::nullopt;
    const fs::path realFile = fs::canonical(given, ec);
    if (ec || !isInside(realFile, realFolder)) return std::nullopt;
    // The name the link points at must be an image's too.
    if (!isImageExtension(extensionOf(realFile))) return std::nullopt;
    if (!fs::is_regular_file(realFile, ec) || ec) return std::nullopt;
    // Measuring first refuses an oversized file before the buffer is allocated.
    auto size = fs::file_size(realFile, ec);
    if (ec || size > kMaximumArtifactBytes) return std::nullopt;

    std::ifstream in(realFile, std::ios::binary);
    if (!in) return std::nullopt;
    // Read at most one byte beyond the limit: a file that grew since it was measured is still refused.
    std::string bytes(kMaximumArtifactBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case, so only
    // the bad bit counts as an error. The number of bytes really read comes from gcount.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaximumArtifactBytes) return std::nullopt;
    return bytes;
}

json::Json TurnLogUploader::artifactBody(const std::string& messageID, std::size_t toolIndex,
                                         const json::Json& artifact, const std::string& path,
                                         const std::string& bytes) {
    // Member by member, and taken apart should it die half built (see json::dismantle): the upload
    // lane builds it where memory may run short.
    json::Json body = json::Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["message_id"] = messageID;
    body["tool_index"] = toolIndex;
    body["kind"] = stringOr(artifact, "kind", "spectrogram");
    body["track_name"] = stringOr(artifact, "track_name", "");
    // The type follows the extension of the path as logged, not of the file a link leads to; jpg
    // and jpeg share one type.
    body["content_type"] = extensionOf(fs::path(path)) == "png" ? "image/png" : "image/jpeg";
    body["data_base64"] = encodeBase64(bytes);
    json::Json built = std::move(body);  // leaves `body` null: nothing is taken apart
    return built;
}

TurnLogUploader::Outcome TurnLogUploader::send(const TurnLog& log) {
    Outcome outcome;
    outcome.messageID =
        backend_.submitTurnLog(log.threadID, rawValue(ModelTier::standard), log.requestCount, log.toolCalls,
                               log.shared, log.userMessage, log.assistantMessage);
    // Each image body names the message it belongs to, so without an ID there is nothing to attach
    // images to.
    if (!log.shared || !outcome.messageID || !log.toolCalls.is_array()) return outcome;

    const std::string url = Backend::derivedURL(backend_.endpoint(), "conversations", "log-artifact");
    // The index is the call's position in the log and is sent as tool_index, so calls without
    // images still count: an image of the third call carries 2.
    for (std::size_t index = 0; index < log.toolCalls.size(); ++index) {
        const auto& item = log.toolCalls[index];
        // Malformed items and artifacts are passed over without being counted in the outcome.
        if (!item.is_object()) continue;
        auto artifacts = item.find("artifacts");
        if (artifacts == item.end() || !artifacts->is_array()) continue;
        for (const auto& artifact : *artifacts) {
            if (!artifact.is_object()) continue;
            auto path = artifact.find("path");
            if (path == artifact.end() || !path->is_string()) continue;
            // The file is read before a token is requested, so a refused image costs no token.
            auto bytes = readArtifact(log.threadID, path->get<std::string>());
            if (!bytes) {
                ++outcome.skipped;
                continue;
            }
            // The token is asked for each image: a long upload outlives a short-lived token.
            auto provider = backend_.providers().authTokenProvider;
            auto token = provider ? provider() : std::nullopt;
            if (!token) {
                ++outcome.skipped;
                continue;
            }
            HttpRequest request;
            request.method = "POST";
            request.url = url;
            request.timeout = Clock::seconds(BackendChatService::kDiagnosticsTimeoutSeconds);
            request.sameOriginRedirects = BackendChatService::kSameOriginRedirects;
            request.headers.set("Content-Type", "application/json");
            request.headers.set("Authorization", "Bearer " + *token);
            json::Json body = artifactBody(*outcome.messageID, index, artifact, *path, *bytes);
            // This body is built anew for each image and is taken apart at the end of its pass
            // through the loop, also when dumping or sending throws.
            const json::DismantleOnExit bodyGoes(body);
            request.body = json::dumpCompact(body);
            http_.send(request);  // the answer and any failure are ignored
            // Counts images handed to the HTTP client, not ones the server confirmed.
            ++outcome.uploaded;
        }
    }
    return outcome;
}

}  // namespace velmora
