#include "adapters/SignedFeedUpdater.hpp"

#include <sodium.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/BundlePackage.hpp"
#include "base/Json.hpp"
#include "base/SemanticVersion.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "base/WebAddress.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace

SignedFeedUpdater::SignedFeedUpdater(HttpClient& http, Config config)
    : http_(http), config_(std::move(config)) {
    // A key pasted into a setting often brings a line break or blanks with it.
    config_.publicKeyBase64 = text::trim(config_.publicKeyBase64);
}

SignedFeedUpdater::~SignedFeedUpdater() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        worker = std::move(worker_);
    }
    // A download under way is given up (its exchange ends within the client's cancellation check).
    if (worker.joinable()) worker.join();
}

bool SignedFeedUpdater::verify(std::string_view bytes, std::string_view signatureBase64,
                               std::string_view publicKeyBase64) {
    if (sodium_init() < 0) return false;
    auto key = fromBase64(publicKeyBase64);
    auto signature = fromBase64(signatureBase64);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !signature ||
        signature->size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(signature->data(),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       key->data()) == 0;
}

std::optional<std::string> SignedFeedUpdater::versionRefusal(std::string_view package,
                                                             const std::string& offered) const {
    // The signature tells who made the package, not which release it is: an older package of
    // ours listed under a newer version would verify as well. Its bundle must state the version
    // the feed offers; one that states none cannot confirm it.
    const auto stated = BundlePackage::statedVersion(package, config_.bundleName,
                                                     {config_.maxUnpackedBytes, config_.maxEntries});
    switch (stated.walk.problem) {
        case BundlePackage::Problem::none:
            break;
        case BundlePackage::Problem::tooLarge:
            return "the package unpacks to more than an application holds";
        case BundlePackage::Problem::outsideBundle:
            return "the package holds an entry outside its bundle (" + stated.walk.entry + ")";
        case BundlePackage::Problem::damaged:
        case BundlePackage::Problem::cannotWrite:
            return "the package is damaged";
    }
    switch (confirmVersion(stated.version, offered)) {
        case VersionConfirmation::confirmed:
            return std::nullopt;
        case VersionConfirmation::unstated:
            return "the package's bundle states no version, so the feed's " + offered +
                   " cannot be confirmed";
        case VersionConfirmation::differs:
            break;
    }
    return "the package's bundle states version " + *stated.version + ", the feed offers " + offered;
}

bool SignedFeedUpdater::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool SignedFeedUpdater::acceptableAddress(const std::string& url) const {
    return web::isSecureDownloadAddress(url, config_.allowLoopbackHttp);
}

SoftwareUpdater::Result SignedFeedUpdater::check() {
    using Outcome = Result::Outcome;
    if (!acceptableAddress(config_.feedURL))
        return {Outcome::Failed, {}, "the update feed address is not https"};
    if (config_.publicKeyBase64.empty()) return {Outcome::Failed, {}, "the update signing key is not set"};
    if (auto key = fromBase64(config_.publicKeyBase64); !key || key->size() != crypto_sign_PUBLICKEYBYTES)
        return {Outcome::Failed, {}, "the update signing key is malformed"};
    HttpRequest request;
    request.method = "GET";
    request.url = config_.feedURL;
    request.cancelled = [this] { return stopping(); };
    auto feed = http_.send(request);
    if (!feed.ok()) return {Outcome::Failed, {}, feed.error().description};
    if (feed.response().status < 200 || feed.response().status > 299) {
        return {
            Outcome::Failed, {}, "the update feed answered HTTP " + std::to_string(feed.response().status)};
    }
    auto document = nlohmann::json::parse(feed.response().body, nullptr, false);
    // The feed is taken apart before it dies, on every way out: the library's own teardown of a
    // document that holds values allocates, where memory running out ends the program.
    const json::DismantleOnExit documentGoes(document);
    if (!document.is_object() || !document.contains("items") || !document["items"].is_array()) {
        return {Outcome::Failed, {}, "the update feed could not be read"};
    }
    const nlohmann::json* newest = nullptr;
    std::string newestVersion = config_.currentVersion;
    for (const auto& item : document["items"]) {
        if (!item.is_object() || !item.contains("version") || !item["version"].is_string()) continue;
        auto version = item["version"].get<std::string>();
        if (compareSemver(newestVersion, version)) {
            newest = &item;
            newestVersion = version;
        }
    }
    if (!newest) return {Outcome::UpToDate, config_.currentVersion, {}};

    auto text = [&](const char* key) {
        auto it = newest->find(key);
        return it != newest->end() && it->is_string() ? it->get<std::string>() : std::string{};
    };
    auto url = text("url");
    auto signature = text("ed25519_signature");
    if (!acceptableAddress(url)) return {Outcome::Refused, newestVersion, "the package address is not https"};
    if (signature.empty()) return {Outcome::Refused, newestVersion, "the package is not signed"};
    HttpRequest download;
    download.method = "GET";
    download.url = url;
    download.timeout = Clock::seconds(600);
    download.cancelled = [this] { return stopping(); };
    auto package = http_.send(download);
    if (!package.ok()) return {Outcome::Failed, newestVersion, package.error().description};
    if (package.response().status < 200 || package.response().status > 299) {
        return {Outcome::Failed, newestVersion,
                "the package answered HTTP " + std::to_string(package.response().status)};
    }
    const auto& bytes = package.response().body;
    if (auto length = newest->find("length"); length != newest->end() && length->is_number_unsigned() &&
                                              length->get<std::uint64_t>() != bytes.size()) {
        return {Outcome::Refused, newestVersion, "the package's length does not match the feed"};
    }
    if (!verify(bytes, signature, config_.publicKeyBase64)) {
        return {Outcome::Refused, newestVersion, "the package's signature does not verify"};
    }
    if (auto refusal = versionRefusal(bytes, newestVersion))
        return {Outcome::Refused, newestVersion, *refusal};
    return {Outcome::UpdateAvailable, newestVersion, {}};
}

void SignedFeedUpdater::checkForUpdates(Completion done) {
    std::thread finished;
    bool queued = false;
    std::vector<Completion> unanswered;
    std::exception_ptr error;
    try {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // A check under way answers this caller too: nothing here waits for the network.
        waiting_.push_back(std::move(done));
        queued = true;
        if (running_) return;
        running_ = true;
        // The thread of the check before has handed out its answers and is on its way out.
        finished = std::move(worker_);
        try {
            auto serve = [this] { serveChecks(); };
            worker_ = config_.startThread ? config_.startThread(serve) : velmora::startThread(serve);
        } catch (...) {
            // No thread (none can be made, or memory ran out): the one before is joined by the next
            // start or the destructor, and the callers waiting for this check are answered now.
            worker_ = std::move(finished);
            running_ = false;
            unanswered.swap(waiting_);
            throw;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (finished.joinable()) finished.join();
    if (!error) return;
    const auto answerFailed = [&](Completion& each) {
        if (!each) return;
        runContained("updates", "an update answer failed", [&] {
            each(Result{Result::Outcome::Failed, {}, describeFailure(error)});
        });
    };
    if (!queued) answerFailed(done);
    for (auto& each : unanswered) answerFailed(each);
}

void SignedFeedUpdater::serveChecks() {
    // Requests that come while the answers go out (a completion may ask again) get a check of their
    // own on this thread.
    while (true) {
        // A check that throws (memory ran out, say) is answered as failed, and an answer that throws
        // costs no other caller its own: the thread always gets to its end.
        Result result;
        if (!runContained("updates", "the update check failed", [&] { result = check(); }))
            result = {Result::Outcome::Failed, {}, "the check stopped on an internal error"};
        std::vector<Completion> answered;
        {
            std::lock_guard lock(mutex_);
            answered.swap(waiting_);
        }
        for (auto& each : answered)
            if (each) runContained("updates", "an update answer failed", [&] { each(result); });
        std::lock_guard lock(mutex_);
        if (waiting_.empty() || stopping_) {
            running_ = false;
            return;
        }
    }
}

void SignedFeedUpdater::checkForUpdatesInBackground(Completion done) {
    checkForUpdates(std::move(done));
}

}  // namespace velmora
