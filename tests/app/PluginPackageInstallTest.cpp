// The companion plug-in's package installer on Linux against the stand-in update feed: a signed
// package lands in the plug-in folder; a package that does not verify, or whose entries would leave
// the bundle, installs nothing; a second request for a package being fetched is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "plugins/InstalledVelmoraPlugin.hpp"
#include "sim/standins/PluginPackage.hpp"
#include "sim/standins/StandInUpdateFeed.hpp"
#include "testing/Gate.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Outcome = PackageInstaller::Result::Outcome;
using Entry = sim::PluginPackage::Entry;

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct InstallFixture {
    testing::TempDir dir;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http{curl};
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};
    fs::path components = dir.path() / "home/Library/Audio/Plug-Ins/Components";
    fs::path downloads = dir.path() / "downloads";
    SignedPackageInstaller installer{
        http, SignedPackageInstaller::Config{feed.publicKeyBase64(), components, downloads,
                                             "Velmora.component", true}};

    std::string publish(const std::string& version, const std::vector<Entry>& entries) {
        return feed.serveSigned("/downloads/Velmora-Plugin-" + version + ".pkg",
                                sim::PluginPackage::build(entries));
    }
    std::optional<std::string> installedVersion() const {
        auto located = InstalledVelmoraPlugin::locate(folders);
        return located ? std::optional<std::string>(located->version) : std::nullopt;
    }
};

TEST(SignedPackageInstaller, InstallsAVerifiedPackageAndReplacesAnOlderComponent) {
    InstallFixture f;
    auto older = f.installer.install(f.publish("1.4.0", sim::PluginPackage::component("1.4.0")), "1.4.0");
    ASSERT_EQ(older.outcome, Outcome::Installed) << older.error;
    EXPECT_EQ(f.installedVersion(), "1.4.0");

    auto result = f.installer.install(f.publish("1.5.0", sim::PluginPackage::component("1.5.0")), "1.5.0");
    ASSERT_EQ(result.outcome, Outcome::Installed) << result.error;
    EXPECT_EQ(result.installedPath, (f.components / "Velmora.component").string());
    EXPECT_EQ(f.installedVersion(), "1.5.0");
    std::ifstream binary(f.components / "Velmora.component/Contents/MacOS/Velmora");
    std::string contents((std::istreambuf_iterator<char>(binary)), {});
    EXPECT_EQ(contents, "Velmora Audio Unit 1.5.0\n");
    // No staging folder, earlier bundle or partial download is left behind.
    EXPECT_EQ(listing(f.components), std::vector<std::string>{"Velmora.component"});
    EXPECT_EQ(listing(f.downloads),
              (std::vector<std::string>{"Velmora-Plugin-1.4.0.pkg", "Velmora-Plugin-1.5.0.pkg"}));
}

TEST(SignedPackageInstaller, RefusesAPackageThatDoesNotVerifyAndKeepsNothingOfIt) {
    struct Case {
        const char* name;
        std::function<std::string(InstallFixture&)> url;
        const char* error;
    };
    const std::vector<Case> cases{
        {"tampered after signing",
         [](InstallFixture& f) {
             auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
             f.feed.serve("/downloads/Velmora-Plugin-1.5.0.pkg",
                          sim::PluginPackage::build(sim::PluginPackage::component("6.6.6")));
             return url;
         },
         "signature doesn't match"},
        {"no signature",
         [](InstallFixture& f) {
             return f.feed.serve("/downloads/Velmora-Plugin-1.5.0.pkg",
                                 sim::PluginPackage::build(sim::PluginPackage::component("1.5.0")));
         },
         "not signed"},
        {"plain http to another machine",
         [](InstallFixture&) { return std::string("http://downloads.example.com/Velmora-Plugin-1.5.0.pkg"); },
         "not secure"},
        {"server error", [](InstallFixture& f) { return f.feed.baseURL() + "/downloads/missing.pkg"; },
         "HTTP 404"},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        auto result = f.installer.install(c.url(f), "1.5.0");
        EXPECT_EQ(result.outcome, Outcome::Failed) << c.name;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        EXPECT_FALSE(f.installedVersion()) << c.name;
        EXPECT_TRUE(listing(f.downloads).empty()) << c.name;
    }
    // Signed, but by a key other than the one this installer trusts.
    InstallFixture f;
    sim::StandInUpdateFeed otherMaker;
    SignedPackageInstaller otherKey{
        f.http, SignedPackageInstaller::Config{otherMaker.publicKeyBase64(), f.components, f.downloads,
                                               "Velmora.component", true}};
    auto result = otherKey.install(f.publish("1.5.0", sim::PluginPackage::component("1.5.0")), "1.5.0");
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_FALSE(f.installedVersion());
}

TEST(SignedPackageInstaller, RefusesEntriesThatWouldLeaveTheBundleAndKeepsTheInstalledOne) {
    const std::vector<std::pair<const char*, Entry>> hostile{
        {"parent folder", {"Velmora.component/../../../escaped.txt", "x", Entry::Kind::file}},
        {"absolute path", {"/tmp/velmora-escaped-absolute.txt", "x", Entry::Kind::file}},
        {"beside the bundle", {"Other.component/Contents/Info.plist", "x", Entry::Kind::file}},
        {"link out", {"Velmora.component/Contents/Resources", "/tmp", Entry::Kind::symlink}},
    };
    for (const auto& [name, entry] : hostile) {
        InstallFixture f;
        ASSERT_EQ(
            f.installer.install(f.publish("1.4.0", sim::PluginPackage::component("1.4.0")), "1.4.0").outcome,
            Outcome::Installed);
        auto entries = sim::PluginPackage::component("1.5.0");
        entries.insert(entries.begin() + 2, entry);
        auto result = f.installer.install(f.publish("1.5.0", entries), "1.5.0");
        EXPECT_EQ(result.outcome, Outcome::Failed) << name;
        EXPECT_NE(result.error.find("outside its bundle"), std::string::npos) << name << ": " << result.error;
        EXPECT_EQ(f.installedVersion(), "1.4.0") << name;
        EXPECT_EQ(listing(f.components), std::vector<std::string>{"Velmora.component"}) << name;
        EXPECT_FALSE(fs::exists(f.dir.path() / "home/Library/escaped.txt")) << name;
        EXPECT_FALSE(fs::exists("/tmp/velmora-escaped-absolute.txt")) << name;
    }
}

TEST(SignedPackageInstaller, IgnoresASecondRequestForAPackageBeingFetched) {
    InstallFixture f;
    auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
    testing::Gate gate;
    f.http.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url == url) gate.arriveAndWait();
        return std::nullopt;
    });
    auto first = std::async(std::launch::async, [&] { return f.installer.install(url, "1.5.0"); });
    ASSERT_TRUE(gate.waitForArrivals(1, std::chrono::seconds(10)));
    // The same file, whatever the address or the spelling of the version.
    EXPECT_EQ(f.installer.install(url, "1.5.0").outcome, Outcome::AlreadyInProgress);
    EXPECT_EQ(f.installer.install(url + "?again", "1.5.0/").outcome, Outcome::AlreadyInProgress);
    gate.open();
    EXPECT_EQ(first.get().outcome, Outcome::Installed);
    EXPECT_EQ(gate.arrived(), 1);
    // Once it is done, a new request fetches again.
    EXPECT_EQ(f.installer.install(url, "1.5.0").outcome, Outcome::Installed);
}

TEST(SignedPackageInstaller, CleansTheVersionItNamesItsFileAfter) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"1.5.0", "Velmora-Plugin-1.5.0.pkg"}, {"../../etc/passwd", "Velmora-Plugin-etcpasswd.pkg"},
        {"1..5/..", "Velmora-Plugin-1.5.pkg"}, {"2.0 beta_1", "Velmora-Plugin-2.0beta_1.pkg"},
        {"", "Velmora-Plugin-unknown.pkg"},    {"..", "Velmora-Plugin-unknown.pkg"},
    };
    for (const auto& [version, file] : cases)
        EXPECT_EQ(SignedPackageInstaller::packageFileName(version), file) << version;

    InstallFixture f;
    auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
    ASSERT_EQ(f.installer.install(url, "../../1.5.0").outcome, Outcome::Installed);
    EXPECT_EQ(listing(f.downloads), std::vector<std::string>{"Velmora-Plugin-1.5.0.pkg"});
}

}  // namespace
}  // namespace velmora
