/*
 * Signs packages with a key pair made in the constructor, keeps them in memory and answers GET
 * requests for them through an embedded server. Publishing and serving fill two maps that `answer`
 * reads on each request, with `mutex_` guarding both sides. The feed listing is built anew per
 * request, so a change shows in the next reply.
 */
#include "sim/standins/StandInUpdateFeed.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "sim/standins/PluginPackage.hpp"

namespace velmora::sim {

namespace {

// The encoded length counts a terminating zero, which is cut off again: a 64-byte signature gives
// 89, then 88 characters.
std::string toBase64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace

StandInUpdateFeed::StandInUpdateFeed() {
    // A negative result alone means failure; 1 means the library was already initialised. After a
    // failure `server_` stays null and `baseURL` returns an empty string.
    if (sodium_init() < 0) return;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    publicKey_.assign(reinterpret_cast<const char*>(pk), sizeof pk);
    secretKey_.assign(reinterpret_cast<const char*>(sk), sizeof sk);
    sodium_memzero(sk, sizeof sk);
    server_ = std::make_unique<StandInServer>([this](const RecordedRequest& r) { return answer(r); });
}

StandInUpdateFeed::~StandInUpdateFeed() {
    server_.reset();
    // The constructor wiped only its stack copy of the key; this wipes the one used for signing.
    sodium_memzero(secretKey_.data(), secretKey_.size());
}

std::string StandInUpdateFeed::baseURL() const {
    return server_ ? server_->baseURL() : std::string{};
}

std::string StandInUpdateFeed::publicKeyBase64() const {
    return toBase64(reinterpret_cast<const unsigned char*>(publicKey_.data()), publicKey_.size());
}

void StandInUpdateFeed::publish(const std::string& version, const std::string& packageBytes) {
    unsigned char signature[crypto_sign_BYTES];
    // Signing needs no lock, since the key does not change after construction.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(packageBytes.data()),
                         packageBytes.size(), reinterpret_cast<const unsigned char*>(secretKey_.data()));
    std::lock_guard lock(mutex_);
    // Publishing a version again replaces bytes and signature together, which also undoes
    // `tamper`.
    releases_[version] =
        Release{"Velmora-" + version + ".tar.gz", packageBytes, toBase64(signature, sizeof signature)};
}

void StandInUpdateFeed::publish(const std::string& version) {
    publish(version, PluginPackage::build(PluginPackage::application(version)));
}

void StandInUpdateFeed::tamper(const std::string& version) {
    std::lock_guard lock(mutex_);
    auto it = releases_.find(version);
    if (it == releases_.end()) return;
    if (it->second.bytes.empty()) it->second.bytes = "x";
    // Flips one bit of the middle byte and leaves the stored signature alone, so the listed length
    // still matches while verification fails. Empty bytes first become "x", then "X". A second
    // call restores the previous bytes.
    it->second.bytes[it->second.bytes.size() / 2] ^= 0x20;
}

std::string StandInUpdateFeed::serve(const std::string& path, const std::string& bytes,
                                     Clock::Duration delay) {
    std::lock_guard lock(mutex_);
    files_[path] = {bytes, delay};
    return baseURL() + path;
}

std::string StandInUpdateFeed::serveSigned(const std::string& path, const std::string& bytes,
                                           Clock::Duration delay) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), reinterpret_cast<const unsigned char*>(secretKey_.data()));
    // `serve` locks `mutex_` itself, so it must not be held here. The signature goes in first,
    // without the delay, so it is there once the package is.
    serve(path + ".sig", toBase64(signature, sizeof signature));
    return serve(path, bytes, delay);
}

ScriptedReply StandInUpdateFeed::answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.method != "GET") return ScriptedReply::error(405, "Method not allowed");
    if (request.path == kFeedPath) {
        nlohmann::json items = nlohmann::json::array();
        // The map sorts versions as text, so "1.10.0" is listed before "1.9.0".
        for (const auto& [version, release] : releases_) {
            items.push_back({{"version", version},
                             {"url", baseURL() + "/downloads/" + release.file},
                             {"length", release.bytes.size()},
                             {"ed25519_signature", release.signature}});
        }
        return ScriptedReply::json({{"items", items}});
    }
    for (const auto& [version, release] : releases_) {
        if (request.path == "/downloads/" + release.file) {
            return ScriptedReply::raw(200, release.bytes, "application/octet-stream");
        }
    }
    // Looked up last: a file served at the feed's path or a release's path is never reached.
    if (auto it = files_.find(request.path); it != files_.end()) {
        auto reply = ScriptedReply::raw(200, it->second.first, "application/octet-stream");
        reply.delay = it->second.second;
        return reply;
    }
    return ScriptedReply::error(404, "Not found");
}

}  // namespace velmora::sim
