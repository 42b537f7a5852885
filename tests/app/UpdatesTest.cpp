// The versions document, the companion plug-in updater against the stand-in
// backend and feed, the signed application feed, and the version banner's rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "adapters/CurlHttpClient.hpp"
#include "adapters/SignedFeedUpdater.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "app/PluginUpdateService.hpp"
#include "app/VersionCheckService.hpp"
#include "base/AtomicFile.hpp"
#include "base/PluginPackageName.hpp"
#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"
#include "sim/SimWorld.hpp"
#include "sim/standins/PluginPackage.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInUpdateFeed.hpp"
#include "testing/Gate.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using State = PluginUpdateService::State;

// A signed plug-in package as the maker ships it, stating `version`.
std::string packageOf(const std::string& version) {
    return sim::PluginPackage::build(sim::PluginPackage::component(version));
}

TEST(VersionsDocument, RequiredKeysAndTypesAreStrict) {
    nlohmann::json doc = {{"didadirad_latest", "1.3.0"},
                          {"didadirad_minimum_supported", "1.0.0"},
                          {"plugin_latest", "1.5.0"},
                          {"plugin_minimum_supported", "1.0.0"}};
    auto plain = VersionCheckService::decodeVersions(doc.dump());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->pluginPkgURL);
    auto withNull = doc;
    withNull["plugin_pkg_url"] = nullptr;
    withNull["logic_latest_major"] = 11;
    auto decoded = VersionCheckService::decodeVersions(withNull.dump());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->pluginPkgURL);
    EXPECT_EQ(decoded->logicLatestMajor, 11);

    // The package digest of another type reads as none; the document stands.
    using Json = nlohmann::json;
    for (const Json& digest : {Json(42), Json::array({"a"}), Json::object(), Json(true)}) {
        auto odd = doc;
        odd["plugin_pkg_sha256"] = digest;
        auto read = VersionCheckService::decodeVersions(odd.dump());
        ASSERT_TRUE(read) << odd.dump();
        EXPECT_FALSE(read->pluginPkgSha256);
        EXPECT_EQ(read->pluginLatest, "1.5.0");
    }
    auto withDigest = doc;
    withDigest["plugin_pkg_sha256"] = std::string(64, 'a');
    EXPECT_EQ(VersionCheckService::decodeVersions(withDigest.dump())->pluginPkgSha256, std::string(64, 'a'));

    auto majorAsText = doc;
    majorAsText["logic_latest_major"] = "11";
    auto missing = doc;
    missing.erase("plugin_latest");
    auto wrongType = doc;
    wrongType["didadirad_latest"] = 13;
    for (const auto& bad : {majorAsText, missing, wrongType})
        EXPECT_FALSE(VersionCheckService::decodeVersions(bad.dump())) << bad.dump();
    EXPECT_FALSE(VersionCheckService::decodeVersions("not json"));
}

// A package is named after its version exactly as the snapshot gives it; only a version that cannot
// be part of one file name in the updates folder has no package file.
TEST(PluginPackageNames, ThePackageIsNamedAfterTheVersionAsGivenAndAddressesMustBeHttps) {
    testing::TempDir folder;
    const fs::path u = folder.path();
    for (const std::string version :
         {"1.5.0", "1.5.0+build.7", "1.5.0+1", "1.5.01", "\u7248\u672c", "..", ""})
        EXPECT_EQ(PluginUpdateService::packageFile(u, version), u / ("Velmora-Plugin-" + version + ".pkg"))
            << version;
    // The signature beside the package takes its name and ".sig": that name must fit as well.
    const auto longest = static_cast<std::size_t>(::pathconf(u.c_str(), _PC_NAME_MAX));
    const std::size_t framing = std::string("Velmora-Plugin-.pkg.sig").size();
    EXPECT_TRUE(PluginUpdateService::packageFile(u, std::string(longest - framing, '1')));
    for (const auto& version :
         {std::string("../1.5"), std::string("1.5/"), std::string("1\0", 2),
          std::string(longest - framing + 1, '1'), std::string(longest - framing + 4, '1')})
        EXPECT_FALSE(PluginUpdateService::packageFile(u, version)) << version;
    // A folder not made yet is measured on the one it would be made in.
    EXPECT_EQ(PluginUpdateService::packageFile(u / "later", "2.0"), u / "later" / "Velmora-Plugin-2.0.pkg");

    EXPECT_TRUE(PluginUpdateService::acceptablePackageAddress("https://cdn.velmora.app/p.pkg", false));
    EXPECT_FALSE(PluginUpdateService::acceptablePackageAddress("http://cdn.velmora.app/p.pkg", true));
    EXPECT_FALSE(PluginUpdateService::acceptablePackageAddress("http://127.0.0.1:80/p.pkg", false));
    EXPECT_TRUE(PluginUpdateService::acceptablePackageAddress("http://127.0.0.1:8080/p.pkg", true));
    EXPECT_FALSE(PluginUpdateService::acceptablePackageAddress("http://127.0.0.1.evil.example/p.pkg", true));
    EXPECT_FALSE(PluginUpdateService::acceptablePackageAddress("file:///etc/passwd", true));
    EXPECT_FALSE(PluginUpdateService::acceptablePackageAddress("https://", false));
}

// Every entry below `folder`, with the contents of its files.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[fs::relative(e.path(), folder).string()] = readWholeFile(e.path()).value_or("<not a file>");
    return files;
}

// The updater following real version snapshots fetched from the stand-in backend.
struct UpdaterFixture : ::testing::Test {
    testing::TempDir folder;
    sim::SimWorld world;
    sim::StandInBackend backend;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http{curl};
    std::vector<TrackAnalysisState> live;
    bool installed = true;
    std::unique_ptr<VersionCheckService> versions;
    std::unique_ptr<PluginUpdateService> updater;

    void SetUp() override {
        versions = std::make_unique<VersionCheckService>(
            "1.0.0", [this] { return live; },
            VersionCheckService::Services{http, world.main, world.clock,
                                          backend.baseURL() + sim::StandInBackend::kVersionsPath,
                                          [this] { return installed; }});
        restartOn(folder.path());
    }
    // The updater made afresh, keeping its packages in `updates`.
    void restartOn(const fs::path& updates) {
        updater.reset();
        updater = std::make_unique<PluginUpdateService>(
            *versions, PluginUpdateService::Services{http, world.main, world.desktop, updates, true,
                                                     feed.publicKeyBase64()});
    }
    void TearDown() override {
        updater.reset();
        versions.reset();
    }

    // Publishes a versions document naming `package` (served, signed unless told otherwise, at its
    // version's address). `sha`: none gives the package's own hash, an empty text leaves the key out.
    std::string publish(const std::string& version, const std::string& package,
                        std::optional<std::string> sha = {}, Clock::Duration delay = {},
                        bool signedPackage = true) {
        const std::string path = "/p/" + version + ".pkg";
        auto url = signedPackage ? feed.serveSigned(path, package, delay) : feed.serve(path, package, delay);
        nlohmann::json document{{"didadirad_latest", "1.0.0"},
                                {"didadirad_minimum_supported", "1.0.0"},
                                {"plugin_latest", version},
                                {"plugin_minimum_supported", "1.0.0"},
                                {"plugin_pkg_url", url}};
        const std::string hash = sha.value_or(PluginUpdateService::sha256Hex(package));
        if (!hash.empty()) document["plugin_pkg_sha256"] = hash;
        backend.setDefaultReply(sim::StandInBackend::kVersionsPath, sim::ScriptedReply::json(document));
        return url;
    }
    void refreshAndSettle() {
        bool done = false;
        versions->refresh([&] { done = true; });
        pumpUntil([&] { return done; });
        pumpUntil([&] { return updater->state().kind != State::Kind::Downloading; });
    }
    template <typename Done>
    bool pumpUntil(Done doneFn) {
        for (int i = 0; i < 3000 * testing::kWaitStretch; ++i) {
            world.main.drain();
            if (doneFn()) return true;
            world.main.waitForWork(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(UpdaterFixture, MissingPluginDownloadsVerifiesAndLeavesOnlyTheNewPackage) {
    installed = false;
    std::ofstream(folder.path() / "Velmora-Plugin-1.1.0.pkg") << "old";
    fs::create_directories(folder.path() / "leftover");
    publish("1.5.0", packageOf("1.5.0"));
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready) << updater->state().reason;
    EXPECT_EQ(updater->state().version, "1.5.0");
    EXPECT_EQ(folderEntries(),
              (std::vector<std::string>{"Velmora-Plugin-1.5.0.pkg", "Velmora-Plugin-1.5.0.pkg.sig"}));

    updater->installNow();
    EXPECT_EQ(updater->state(), State::installLaunched("1.5.0"));
    EXPECT_EQ(world.desktop.openedFiles(),
              (std::vector<std::string>{(folder.path() / "Velmora-Plugin-1.5.0.pkg").string()}));

    // Up to date and installed again: back to idle.
    installed = true;
    versions->recomputePluginRunningOnly();
    world.main.drain();
    EXPECT_EQ(updater->state().kind, State::Kind::Idle);
}

TEST_F(UpdaterFixture, DownloadFailuresAreReportedAndNothingUnverifiedIsKept) {
    installed = false;
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"bad status",
         [&] {
             publish("1.6.0", "x");
             backend.setDefaultReply(
                 sim::StandInBackend::kVersionsPath,
                 sim::ScriptedReply::json({{"didadirad_latest", "1.0.0"},
                                           {"didadirad_minimum_supported", "1.0.0"},
                                           {"plugin_latest", "1.6.0"},
                                           {"plugin_minimum_supported", "1.0.0"},
                                           {"plugin_pkg_url", feed.baseURL() + "/missing.pkg"},
                                           {"plugin_pkg_sha256", std::string(64, 'a')}}));
         },
         "http 404"},
        {"tampered package",
         [&] { publish("1.7.0", packageOf("1.7.0"), PluginUpdateService::sha256Hex("other")); },
         "package verification failed"},
        {"unsigned", [&] { publish("1.8.0", packageOf("1.8.0"), std::string{}, {}, false); },
         "package is not signed"},
        {"signed by someone else",
         [&] {
             publish("1.9.0", packageOf("1.9.0"), std::string{}, {}, false);
             feed.serve("/p/1.9.0.pkg.sig", std::string(86, 'A') + "==");  // well formed, not the maker's
         },
         "package verification failed"},
    };
    for (auto& c : cases) {
        c.arrange();
        refreshAndSettle();
        EXPECT_EQ(updater->state(), State::failed(c.reason)) << c.name;
        EXPECT_TRUE(folderEntries().empty()) << c.name;
    }
}

// A version whose package name fits the folder but whose signature's name does not is refused before
// anything is fetched, by the updater and by the one-shot download alike.
TEST_F(UpdaterFixture, AVersionTooLongForTheSignaturesNameIsRefusedBeforeTheDownload) {
    installed = false;
    std::atomic<int> fetches{0};
    http.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.find("/p/") != std::string::npos) ++fetches;
        return std::nullopt;
    });
    const auto longest = static_cast<std::size_t>(::pathconf(folder.path().c_str(), _PC_NAME_MAX));
    const std::string version =
        "1." + std::string(longest - std::string("Velmora-Plugin-1..pkg").size() - 2, '0');
    ASSERT_TRUE(pluginpackage::fileName(version, folder.path()));
    const std::string url = publish(version, packageOf(version));
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("package version is not a valid file name"));
    auto once = PluginUpdateService::downloadPackage(http, folder.path(), url, version, "",
                                                     feed.publicKeyBase64(), true);
    EXPECT_FALSE(once.file);
    EXPECT_EQ(once.error, "package version is not a valid file name");
    EXPECT_EQ(fetches.load(), 0);
    EXPECT_TRUE(folderEntries().empty());
}

// A download that throws is a failed one: the banner's state says why, nothing of it stays in the
// folder, and the next snapshot fetches the same version again.
TEST_F(UpdaterFixture, ADownloadThatThrowsFailsAndTheSameVersionIsFetchedAgain) {
    installed = false;
    publish("1.5.0", packageOf("1.5.0"));
    http.setHook([](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.ends_with(".sig")) throw std::runtime_error("The connection broke off.");
        return std::nullopt;
    });
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("The connection broke off."));
    EXPECT_TRUE(folderEntries().empty());

    // The next check, a minute later, names the same version.
    http.setHook(nullptr);
    world.clock.advanceSeconds(60);
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::ready(folder.path() / "Velmora-Plugin-1.5.0.pkg", "1.5.0"))
        << updater->state().reason;
}

// A version check whose request throws ends like one that failed: whoever waits for it hears of its
// end, and the snapshot stays as it was.
TEST_F(UpdaterFixture, AVersionCheckThatThrowsStillAnswers) {
    publish("1.5.0", packageOf("1.5.0"));
    http.setHook([](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.ends_with(sim::StandInBackend::kVersionsPath)) throw std::runtime_error("no route");
        return std::nullopt;
    });
    bool answered = false;
    versions->refresh([&] { answered = true; });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_FALSE(versions->snapshot());
}

// A version with characters no file-name filter would keep names its package as it is.
TEST_F(UpdaterFixture, APackageIsKeptUnderItsVersionAsGiven) {
    installed = false;
    publish("1.5.0+build.7", packageOf("1.5.0+build.7"));
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready) << updater->state().reason;
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Velmora-Plugin-1.5.0+build.7.pkg",
                                                         "Velmora-Plugin-1.5.0+build.7.pkg.sig"}));
}

TEST_F(UpdaterFixture, ADocumentWithoutAHashIsTakenOnTheSignatureAlone) {
    installed = false;
    publish("1.5.0", packageOf("1.5.0"), std::string{});
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready) << updater->state().reason;
    EXPECT_EQ(updater->state().version, "1.5.0");
    // Checked again before it is opened: a package changed on disk is refused.
    const auto file = updater->state().localURL;
    std::ofstream(file, std::ios::app) << "changed on disk";
    updater->installNow();
    EXPECT_EQ(updater->state(), State::failed("package verification failed"));
    EXPECT_TRUE(world.desktop.openedFiles().empty());
}

TEST_F(UpdaterFixture, AStaleDownloadsEndIsIgnored) {
    installed = false;
    std::vector<State> states;
    updater->setOnStateChange([&](const State& state) { states.push_back(state); });
    // The first package comes slowly; a newer snapshot asks for another version meanwhile.
    publish("2.0.0", packageOf("2.0.0"), std::nullopt, std::chrono::milliseconds(400));
    bool first = false;
    versions->refresh([&] { first = true; });
    ASSERT_TRUE(pumpUntil([&] { return first; }));
    ASSERT_EQ(updater->state().kind, State::Kind::Downloading);
    publish("2.1.0", packageOf("2.1.0"));
    bool second = false;
    versions->refresh([&] { second = true; });
    ASSERT_TRUE(pumpUntil([&] { return second; }));
    ASSERT_TRUE(pumpUntil([&] { return updater->state().kind == State::Kind::Ready; }));
    EXPECT_EQ(updater->state().version, "2.1.0");
    for (const auto& state : states) EXPECT_NE(state.version, "2.0.0");
    EXPECT_EQ(folderEntries(),
              (std::vector<std::string>{"Velmora-Plugin-2.1.0.pkg", "Velmora-Plugin-2.1.0.pkg.sig"}));
}

// A download whose end has not reached the main thread when the updater goes (a quit right after a
// launch check) leaves no temporary file, and one left by an earlier run is swept at start.
TEST_F(UpdaterFixture, NoDownloadLeavesATemporaryFileBehind) {
    installed = false;
    auto temporaries = [&] {
        std::size_t count = 0;
        for (const auto& name : folderEntries())
            if (name.starts_with(PluginUpdateService::kTemporaryPrefix)) ++count;
        return count;
    };
    std::ofstream(folder.path() / ".download-of-an-earlier-run") << "partial";
    restartOn(folder.path());
    EXPECT_EQ(temporaries(), 0u);

    // The package's request waits until the main thread has run the snapshot's end and is drained no
    // more: the download's own end, posted later, cannot be run before the updater goes.
    const std::string url = publish("1.5.0", packageOf("1.5.0"));
    auto held = std::make_shared<testing::Gate>();
    http.setHook([held, url](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url == url) held->arriveAndWait();
        return std::nullopt;
    });
    ScopeExit release([&] { held->open(); });
    bool fetched = false;
    versions->refresh([&] { fetched = true; });
    ASSERT_TRUE(pumpUntil([&] { return fetched; }));
    held->open();
    // The body is written to its temporary file before its end is posted to the main thread.
    const auto limit = std::chrono::steady_clock::now() + testing::stretched(std::chrono::seconds(30));
    while (temporaries() == 0 && std::chrono::steady_clock::now() < limit)
        world.main.waitForWork(std::chrono::milliseconds(10));
    ASSERT_EQ(temporaries(), 1u) << ::testing::PrintToString(folderEntries());
    updater.reset();
    world.main.drain();
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(UpdaterFixture, NoSweepRemovesThroughALink) {
    // The user's own folder, reached through a link in place of the updates folder, or from inside it.
    testing::TempDir user;
    const std::string leftover = std::string(PluginUpdateService::kTemporaryPrefix) + "earlier";
    for (const auto& name :
         {std::string("Velmora-Plugin-1.0.0.pkg"), leftover, std::string("Holiday/beach.jpg")}) {
        fs::create_directories((user.path() / name).parent_path());
        std::ofstream(user.path() / name) << name;
    }
    auto userFiles = [&] { return filesIn(user.path()); };
    const auto before = userFiles();
    const auto linked = folder.path() / "linked-updates";
    fs::create_directory_symlink(user.path(), linked);

    restartOn(linked);
    PluginUpdateService::pruneOldPackages(linked, linked / "Velmora-Plugin-2.0.0.pkg");
    EXPECT_EQ(userFiles(), before);

    // A link inside the updates folder goes as a link.
    fs::create_directory_symlink(user.path(), folder.path() / "old");
    PluginUpdateService::pruneOldPackages(folder.path(), folder.path() / "Velmora-Plugin-2.0.0.pkg");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "old")));
    EXPECT_EQ(userFiles(), before);
}

// With a link in place of the updates folder, nothing where it leads is removed or written: not the
// files bearing the names of the package wanted and its signature, and no part of a download.
TEST_F(UpdaterFixture, NothingIsWrittenOrRemovedThroughALinkedUpdatesFolder) {
    installed = false;
    testing::TempDir user;
    std::ofstream(user.path() / "Velmora-Plugin-1.5.0.pkg") << "my own file";
    std::ofstream(user.path() / "Velmora-Plugin-1.5.0.pkg.sig") << "my own notes";
    auto userFiles = [&] { return filesIn(user.path()); };
    const auto before = userFiles();
    const auto linked = folder.path() / "linked-updates";
    fs::create_directory_symlink(user.path(), linked);

    restartOn(linked);
    const auto url = publish("1.5.0", packageOf("1.5.0"));
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("no file in download"));
    EXPECT_EQ(userFiles(), before);

    const auto got =
        PluginUpdateService::downloadPackage(http, linked, url, "1.5.0", "", feed.publicKeyBase64(), true);
    EXPECT_FALSE(got.file);
    EXPECT_EQ(got.error, "no file in download");
    EXPECT_EQ(userFiles(), before);
}

TEST_F(UpdaterFixture, InstallChecksThePackageAgainAndReportsAFailedOpen) {
    installed = false;
    publish("3.0.0", packageOf("3.0.0"));
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready);
    auto file = updater->state().localURL;
    std::ofstream(file, std::ios::app) << "changed on disk";
    updater->installNow();
    EXPECT_EQ(updater->state(), State::failed("package verification failed"));
    EXPECT_TRUE(world.desktop.openedFiles().empty());

    // The next snapshot fetches a good copy; the system refusing to open it is a failure, not a launch.
    publish("3.0.1", packageOf("3.0.1"));
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready);
    fs::remove(updater->state().localURL);
    updater->installNow();
    EXPECT_EQ(updater->state().kind, State::Kind::Failed);
}

// A correctly signed package is still refused when its bundle states another version than the one
// asked for, none at all, or is damaged; versions compare as versions.
TEST_F(UpdaterFixture, ASignedPackageOfAnotherVersionIsRefused) {
    installed = false;
    publish("2.0.0", sim::PluginPackage::build(sim::PluginPackage::component("1.0.0")));
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("package holds version 1.0.0, not 2.0.0"));
    EXPECT_TRUE(folderEntries().empty());

    // A package that states no version, or whose list was replaced by a folder, is not the release.
    publish("2.0.0", sim::PluginPackage::build(sim::PluginPackage::component("")));
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("package states no version, not 2.0.0"));
    auto folderAtList = sim::PluginPackage::component("2.0.0");
    folderAtList.push_back(
        {"Velmora.component/Contents/Info.plist/", "", sim::PluginPackage::Entry::Kind::directory});
    publish("2.0.0", sim::PluginPackage::build(folderAtList));
    refreshAndSettle();
    EXPECT_EQ(updater->state(), State::failed("package is damaged"));
    EXPECT_TRUE(folderEntries().empty());

    publish("2.1", packageOf("2.1.0"));
    refreshAndSettle();
    ASSERT_EQ(updater->state().kind, State::Kind::Ready) << updater->state().reason;
    EXPECT_EQ(updater->state().version, "2.1");
    updater->installNow();
    EXPECT_EQ(updater->state(), State::installLaunched("2.1"));
}

TEST(PluginPackageDownload, TheKeyIsTrimmedAndTheKeptFilesAreReadOnlyWhenRegular) {
    testing::TempDir folder;
    sim::StandInUpdateFeed feed;
    CurlHttpClient http;
    const std::string package = sim::PluginPackage::build(sim::PluginPackage::component("1.5.0"));
    const auto url = feed.serveSigned("/p.pkg", package);
    // A key pasted with its line break still verifies.
    const auto key = feed.publicKeyBase64() + "\n";
    auto got = PluginUpdateService::downloadPackage(http, folder.path(), url, "1.5.0", "", key, true);
    ASSERT_TRUE(got.file) << got.error;

    // A kept signature that is a FIFO, or a link to an endless device, is not read (the first would
    // block for ever, the second fill memory): the package is fetched again instead.
    const auto signature = PluginUpdateService::signatureFile(*got.file);
    for (const std::string what : {"fifo", "device"}) {
        fs::remove(signature);
        if (what == "fifo") {
            ASSERT_EQ(::mkfifo(signature.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", signature);
        }
        auto again = PluginUpdateService::downloadPackage(http, folder.path(), url, "1.5.0", "", key, true);
        ASSERT_TRUE(again.file) << what << ": " << again.error;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(signature))) << what;
    }
}

TEST(PluginPackageDownload, ATransportErrorFetchingTheSignatureIsReportedAsSuch) {
    testing::TempDir folder;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http(curl);
    http.setHook([](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.ends_with(".sig"))
            return HttpError{HttpErrorCode::TimedOut, "The request timed out."};
        return std::nullopt;
    });
    const auto url = feed.serveSigned("/p.pkg", packageOf("1.5.0"));
    auto got = PluginUpdateService::downloadPackage(http, folder.path(), url, "1.5.0", "",
                                                    feed.publicKeyBase64(), true);
    EXPECT_FALSE(got.file);
    EXPECT_EQ(got.error, "The request timed out.");
}

// A package is built the same way every time: its gzip header carries no time, so two builds of one
// bundle, whenever they run, are the same bytes (and so the same hash).
TEST(PluginPackageBuild, TheSameEntriesAlwaysBuildTheSameBytes) {
    const auto package = packageOf("1.5.0");
    ASSERT_GT(package.size(), 10u);
    EXPECT_EQ(package.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(package.substr(4, 4), std::string(4, '\0')) << "the gzip header holds a time";
    EXPECT_EQ(packageOf("1.5.0"), package);
}

TEST(PluginPackageDownload, OneShotDownloadReportsTheStatusAndReusesAVerifiedFile) {
    testing::TempDir folder;
    sim::StandInUpdateFeed feed;
    CurlHttpClient http;
    const auto package = packageOf("1.5.0");
    auto url = feed.serveSigned("/p.pkg", package);
    auto sha = PluginUpdateService::sha256Hex(package);
    const auto key = feed.publicKeyBase64();
    auto got = PluginUpdateService::downloadPackage(http, folder.path(), url, "1.5.0", sha, key, true);
    ASSERT_TRUE(got.file) << got.error;
    EXPECT_EQ(got.file->filename(), "Velmora-Plugin-1.5.0.pkg");
    // Present and verified: returned without asking the server again (a wrong address proves it).
    auto again = PluginUpdateService::downloadPackage(http, folder.path(), feed.baseURL() + "/gone", "1.5.0",
                                                      sha, key, true);
    EXPECT_EQ(again.file, got.file);
    // Without a hash the signature alone decides.
    auto unhashed = PluginUpdateService::downloadPackage(http, folder.path(), feed.baseURL() + "/gone",
                                                         "1.5.0", "", key, true);
    EXPECT_EQ(unhashed.file, got.file);
    auto unsignedPackage = PluginUpdateService::downloadPackage(
        http, folder.path(), feed.serve("/u.pkg", "u"), "1.7.0", "", key, true);
    EXPECT_FALSE(unsignedPackage.file);
    EXPECT_EQ(unsignedPackage.error, "package is not signed");
    auto missing = PluginUpdateService::downloadPackage(http, folder.path(), feed.baseURL() + "/gone",
                                                        "1.6.0", sha, key, true);
    EXPECT_FALSE(missing.file);
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.error, "Server returned HTTP 404.");
}

TEST(SignedFeed, OffersOnlyAVerifiedNewerPackage) {
    sim::StandInUpdateFeed feed;
    CurlHttpClient http;
    SignedFeedUpdater::Config config{feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true};
    SignedFeedUpdater updater(http, config);
    using Outcome = SoftwareUpdater::Result::Outcome;
    EXPECT_EQ(updater.check().outcome, Outcome::UpToDate);

    feed.publish("0.2.0");
    auto offered = updater.check();
    EXPECT_EQ(offered.outcome, Outcome::UpdateAvailable);
    EXPECT_EQ(offered.version, "0.2.0");

    feed.tamper("0.2.0");
    auto refused = updater.check();
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    EXPECT_EQ(refused.detail, "the package's signature does not verify");

    // A feed signed by someone else is refused as well.
    sim::StandInUpdateFeed other;
    feed.publish("0.3.0");
    SignedFeedUpdater wrongKey(http, {feed.feedURL(), other.publicKeyBase64(), "0.1.0", true});
    EXPECT_EQ(wrongKey.check().outcome, Outcome::Refused);

    SignedFeedUpdater plainHttp(http, {feed.feedURL(), feed.publicKeyBase64(), "0.1.0", false});
    EXPECT_EQ(plainHttp.check().outcome, Outcome::Failed);

    // The asynchronous check reports on its own thread.
    std::promise<SoftwareUpdater::Result> result;
    updater.checkForUpdates([&](const SoftwareUpdater::Result& r) { result.set_value(r); });
    EXPECT_EQ(result.get_future().get().version, "0.3.0");
}

// A check that throws on its way (memory ran out while the package was read, say) is answered as
// failed, and the next check is answered as usual.
TEST(SignedFeed, ACheckThatThrowsIsAnsweredAsFailedAndTheNextOneRuns) {
    using Outcome = SoftwareUpdater::Result::Outcome;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http(curl);
    std::atomic<bool> failing{true};
    http.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (failing && request.url.find("/downloads/") != std::string::npos) throw std::bad_alloc();
        return std::nullopt;
    });
    feed.publish("0.2.0");
    SignedFeedUpdater updater(http, {feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true});
    for (const Outcome expected : {Outcome::Failed, Outcome::UpdateAvailable}) {
        std::promise<SoftwareUpdater::Result> answer;
        updater.checkForUpdates([&](const SoftwareUpdater::Result& r) { answer.set_value(r); });
        auto answered = answer.get_future();
        ASSERT_EQ(answered.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
        EXPECT_EQ(answered.get().outcome, expected);
        failing = false;
    }
}

// A check whose thread cannot be made is answered as failed at once, and the checks after it run:
// the thread of the check before stays to be joined, and no check is left waiting.
TEST(SignedFeed, ACheckWithoutAThreadIsAnsweredAsFailedAndTheNextOneRuns) {
    using Outcome = SoftwareUpdater::Result::Outcome;
    sim::StandInUpdateFeed feed;
    CurlHttpClient http;
    feed.publish("0.2.0");
    std::atomic<int> starts{0};
    std::atomic<int> started{0};
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    int ended = 0;  // the threads whose checks are all answered and who are on their way out
    const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again));
    SignedFeedUpdater::Config config{feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true};
    config.startThread = [&](std::function<void()> body) {
        const int start = ++starts;
        if (start == 2 || start == 3) throw noThread;
        ++started;
        return std::thread([&, body = std::move(body)] {
            body();
            std::lock_guard lock(endedMutex);
            ++ended;
            endedChanged.notify_all();
        });
    };
    SignedFeedUpdater updater(http, config);
    struct Step {
        Outcome outcome;
        std::string detail;
    };
    const std::string failed = describeFailure(std::make_exception_ptr(noThread));
    for (const Step& step : {Step{Outcome::UpdateAvailable, ""}, Step{Outcome::Failed, failed},
                             Step{Outcome::Failed, failed}, Step{Outcome::UpdateAvailable, ""}}) {
        SCOPED_TRACE(starts.load());
        // A check asked for while the one before still runs would be answered by it: wait for its end.
        {
            std::unique_lock lock(endedMutex);
            ASSERT_TRUE(endedChanged.wait_for(lock, testing::stretched(std::chrono::seconds(30)),
                                              [&] { return ended >= started.load(); }));
        }
        std::promise<SoftwareUpdater::Result> answer;
        updater.checkForUpdates([&](const SoftwareUpdater::Result& r) { answer.set_value(r); });
        auto answered = answer.get_future();
        ASSERT_EQ(answered.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
        const auto result = answered.get();
        EXPECT_EQ(result.outcome, step.outcome);
        EXPECT_EQ(result.detail, step.detail);
    }
    EXPECT_EQ(starts.load(), 4);
}

// A check asked for while another downloads returns at once and is answered by the running one;
// destroying the updater gives a held download up.
TEST(SignedFeed, AskingDuringACheckJoinsItAndQuittingGivesItUp) {
    using Outcome = SoftwareUpdater::Result::Outcome;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http(curl);
    testing::Gate gate;
    std::atomic<int> downloads{0};
    http.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.find("/downloads/") == std::string::npos) return std::nullopt;
        ++downloads;
        gate.arriveAndWait();
        return std::nullopt;
    });
    feed.publish("0.2.0");
    SignedFeedUpdater updater(http, {feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true});
    std::promise<SoftwareUpdater::Result> launch, menu;
    updater.checkForUpdatesInBackground([&](const SoftwareUpdater::Result& r) { launch.set_value(r); });
    ASSERT_TRUE(gate.waitForArrivals(1, std::chrono::seconds(30)));
    auto asked = std::async(std::launch::async, [&] {
        updater.checkForUpdates([&](const SoftwareUpdater::Result& r) { menu.set_value(r); });
    });
    const bool returned = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "asking waited for the running download";
    gate.open();
    asked.get();
    auto first = launch.get_future().get();
    auto second = menu.get_future().get();
    EXPECT_EQ(first.outcome, Outcome::UpdateAvailable);
    EXPECT_EQ(second.outcome, Outcome::UpdateAvailable);
    EXPECT_EQ(second.version, "0.2.0");
    EXPECT_EQ(downloads.load(), 1);

    // A download that never ends is given up when the updater goes.
    std::promise<SoftwareUpdater::Result> held;
    std::atomic<bool> givenUp{false};
    std::promise<void> reached;
    {
        testing::HookedHttpClient stuck(curl);
        stuck.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
            if (request.url.find("/downloads/") == std::string::npos) return std::nullopt;
            reached.set_value();
            // Held until the updater gives it up (or, should it never, for a bounded real time).
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!givenUp && std::chrono::steady_clock::now() < limit) {
                givenUp = request.cancelled && request.cancelled();
                std::this_thread::yield();
            }
            return HttpError{HttpErrorCode::Cancelled, "cancelled"};
        });
        SignedFeedUpdater quitting(stuck, {feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true});
        quitting.checkForUpdates([&](const SoftwareUpdater::Result& r) { held.set_value(r); });
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_TRUE(givenUp);
    EXPECT_EQ(held.get_future().get().outcome, Outcome::Failed);
}

TEST(SignedFeed, OffersAPackageOnlyWhenItsBundleStatesTheFeedsVersion) {
    using Outcome = SoftwareUpdater::Result::Outcome;
    using Entry = sim::PluginPackage::Entry;
    auto withLink = sim::PluginPackage::application("1.3.0");
    withLink.push_back({"Velmora.app/Contents/Frameworks", "/usr/lib", Entry::Kind::symlink});
    auto withFolderAtList = sim::PluginPackage::application("2.0.0");
    withFolderAtList.push_back({"Velmora.app/Contents/Info.plist/", "", Entry::Kind::directory});
    struct Case {
        const char* name;
        std::string offered;
        std::vector<Entry> entries;
        std::size_t maxEntries;
        Outcome outcome;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"same version", "1.3.0", sim::PluginPackage::application("1.3.0"), 50, Outcome::UpdateAvailable, ""},
        {"shorter form of the same version", "1.2", sim::PluginPackage::application("1.2.0"), 50,
         Outcome::UpdateAvailable, ""},
        {"older package relabelled", "9.9.9", sim::PluginPackage::application("0.2.0"), 50, Outcome::Refused,
         "the package's bundle states version 0.2.0, the feed offers 9.9.9"},
        {"bundle without a version", "1.4.0", sim::PluginPackage::application(""), 50, Outcome::Refused,
         "the package's bundle states no version, so the feed's 1.4.0 cannot be confirmed"},
        {"a pre-release of the offered version", "1.5.0", sim::PluginPackage::application("1.5.0rc1"), 50,
         Outcome::Refused, "the package's bundle states version 1.5.0rc1, the feed offers 1.5.0"},
        {"a folder after the information list at its path", "2.0.0", withFolderAtList, 50, Outcome::Refused,
         "the package is damaged"},
        {"the plug-in's bundle instead of the application", "1.5.0", sim::PluginPackage::component("1.5.0"),
         50, Outcome::Refused, "the package holds an entry outside its bundle (Velmora.component/)"},
        {"a link in the bundle", "1.3.0", withLink, 50, Outcome::Refused,
         "the package holds an entry outside its bundle (Velmora.app/Contents/Frameworks)"},
        {"more entries than the budget", "1.3.0", sim::PluginPackage::application("1.3.0"), 4,
         Outcome::Refused, "the package unpacks to more than an application holds"},
    };
    for (const auto& c : cases) {
        sim::StandInUpdateFeed feed;
        CurlHttpClient http;  // closes its connections before the feed stops
        feed.publish(c.offered, sim::PluginPackage::build(c.entries));
        SignedFeedUpdater::Config config{feed.feedURL(), feed.publicKeyBase64(), "0.1.0", true};
        config.maxEntries = c.maxEntries;
        SignedFeedUpdater updater(http, config);
        const auto result = updater.check();
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
        EXPECT_EQ(result.version, c.offered) << c.name;
        EXPECT_EQ(result.detail, c.detail) << c.name;
    }
}

TEST(VersionBanner, RowsFollowTheSnapshotTheFlagsAndTheUpdater) {
    using namespace OutdatedVersionBanner;
    VersionCheckService::Snapshot s;
    s.didadiradRunning = "1.2.0";
    s.didadiradLatest = "1.3.0";
    s.didadiradMinimumSupported = "1.0.0";
    s.pluginLatest = "1.5.0";
    s.pluginMinimumSupported = "1.0.0";
    s.pluginInstalledOnDisk = true;

    EXPECT_TRUE(rows(std::nullopt, {}, State::idle(), true).empty());
    auto amber = rows(s, {}, State::idle(), true);
    ASSERT_EQ(amber.size(), 1u);
    EXPECT_EQ(amber[0].severity, Severity::nag);
    EXPECT_TRUE(amber[0].dismissible);
    EXPECT_EQ(amber[0].text,
              "Velmora is on 1.2.0; 1.3.0 is available. Click Velmora → Check for Updates in the menu bar.");

    auto old = s;
    old.didadiradRunning = "0.9.0";
    auto red = rows(old, {}, State::idle(), true);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0].severity, Severity::blocking);
    EXPECT_FALSE(red[0].dismissible);
    EXPECT_EQ(rows(old, {true, false, false}, State::idle(), true).size(), 0u);

    auto equal = s;
    equal.didadiradRunning = "1.2";
    equal.didadiradLatest = "1.2.0";
    EXPECT_TRUE(rows(equal, {}, State::idle(), true).empty());

    auto plugin = equal;
    plugin.pluginRunning = "0.9.0";
    auto ready = rows(plugin, {}, State::ready("/u/p.pkg", "1.5.0"), true);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].severity, Severity::blocking);
    EXPECT_EQ(ready[0].actionLabel, "Install");
    EXPECT_EQ(ready[0].text,
              "Velmora plugin 0.9.0 is too old. Quit Logic, then click Install to apply. Audio analysis is "
              "disabled "
              "until you update.");
    // Without a package ready the row sends the user to the companion's download page.
    EXPECT_EQ(rows(plugin, {}, State::idle(), true)[0].text,
              "Velmora plugin 0.9.0 is too old. Visit https://velmora.app/plugin for the new plugin. Audio "
              "analysis is disabled until you update.");
    EXPECT_EQ(
        rows(plugin, {}, State::failed("HTTP 500"), true)[0].text,
        "Velmora plugin 0.9.0 is too old. The automatic download failed. Visit https://velmora.app/plugin "
        "to install 1.5.0. Audio analysis is disabled until you update.");
    auto launched = rows(plugin, {}, State::installLaunched("1.5.0"), true);
    EXPECT_FALSE(launched[0].actionLabel);
    EXPECT_EQ(launched[0].text,
              "Plugin update 1.5.0 is installing. Quit Logic and reopen to finish. Audio analysis is "
              "disabled until "
              "you update.");

    auto missing = equal;
    missing.pluginInstalledOnDisk = false;
    EXPECT_TRUE(rows(missing, {}, State::idle(), false).empty());  // setup not completed
    auto all = s;
    all.pluginRunning = "1.4.0";
    all.pluginInstalledOnDisk = false;
    auto three = rows(all, {}, State::downloading(0), true);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].text, "The Velmora plugin isn't installed on this Mac. Downloading it now…");
    EXPECT_EQ(rows(all, {true, false, false}, State::idle(), true).size(), 2u);
}

}  // namespace
}  // namespace velmora
