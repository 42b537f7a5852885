// The companion plug-in's package installer on Linux against the stand-in update feed: a signed
// package lands in the plug-in folder; a package that does not verify, or whose entries would leave
// the bundle, installs nothing; a second request for a package being fetched is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "plugins/InstalledVelmoraPlugin.hpp"
#include "sim/standins/PluginPackage.hpp"
#include "sim/standins/StandInUpdateFeed.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/Gate.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Outcome = PackageInstaller::Result::Outcome;
using Entry = sim::PluginPackage::Entry;

// A folder that does not exist gives an empty list, because the iterator made with an error code
// is then the end iterator. An empty listing therefore means "nothing there", not "the folder
// exists and is empty". The names are sorted because directory order is unspecified.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The order of the members matters: `http` wraps `curl`, the paths derive from `dir`, and
// `installer` takes `http`, the feed's key and both paths, so each must be built before what uses
// it. Each fixture has its own folder and feed, which keeps the cases of one test from seeing each
// other's files.
struct InstallFixture {
    testing::TempDir dir;
    sim::StandInUpdateFeed feed;
    CurlHttpClient curl;
    testing::HookedHttpClient http{curl};
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};
    // This lies under the "home" handed to `folders`, so installedVersion() looks in the place the
    // installer writes to.
    fs::path components = dir.path() / "home/Library/Audio/Plug-Ins/Components";
    fs::path downloads = dir.path() / "downloads";
    SignedPackageInstaller installer{
        http, SignedPackageInstaller::Config{feed.publicKeyBase64(), components, downloads,
                                             "Velmora.component", true}};

    // The version names only the path on the feed. What the bundle says of itself comes from
    // `entries`, and some tests make the two differ on purpose.
    std::string publish(const std::string& version, const std::vector<Entry>& entries) {
        return feed.serveSigned("/downloads/Velmora-Plugin-" + version + ".pkg",
                                sim::PluginPackage::build(entries));
    }
    // Asks the plug-in locator and not the installer's result, so it checks independently what is
    // really on disk. It is empty when no bundle is found.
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
    // The binary is read as well as the version, to show that the whole bundle was replaced and
    // not just its information list.
    std::ifstream binary(f.components / "Velmora.component/Contents/MacOS/Velmora");
    std::string contents((std::istreambuf_iterator<char>(binary)), {});
    EXPECT_EQ(contents, "Velmora Audio Unit 1.5.0\n");
    // No staging folder, earlier bundle or partial download is left behind.
    EXPECT_EQ(listing(f.components), std::vector<std::string>{"Velmora.component"});
    // Packages are kept under their version, so the second download stands beside the first and
    // does not overwrite it.
    EXPECT_EQ(listing(f.downloads),
              (std::vector<std::string>{"Velmora-Plugin-1.4.0.pkg", "Velmora-Plugin-1.5.0.pkg"}));
}

TEST(SignedPackageInstaller, RefusesAPackageThatDoesNotVerifyAndKeepsNothingOfIt) {
    struct Case {
        const char* name;
        // A function and not a plain string, because the address and the signature depend on the
        // feed of the fixture made for that round.
        std::function<std::string(InstallFixture&)> url;
        const char* error;
    };
    const std::vector<Case> cases{
        {"tampered after signing",
         [](InstallFixture& f) {
             // Signs the good package first, then serves other bytes at the same path, so the
             // signature of 1.5.0 stands beside a package of 6.6.6. The content also has the wrong
             // version, but the expected error is about the signature, which shows that check
             // answers first.
             auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
             f.feed.serve("/downloads/Velmora-Plugin-1.5.0.pkg",
                          sim::PluginPackage::build(sim::PluginPackage::component("6.6.6")));
             return url;
         },
         "signature doesn't match"},
        {"no signature",
         [](InstallFixture& f) {
             // serve() in place of serveSigned(): the package itself is sound and is there to
             // fetch, and just the signature is absent.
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
        // Covers the package file and any temporary file: after a refusal the downloads folder is
        // empty or was not made at all.
        EXPECT_TRUE(listing(f.downloads).empty()) << c.name;
    }
    // Signed, but by a key other than the one this installer trusts.
    InstallFixture f;
    // This second feed lends nothing but its public key. The package is still published and signed
    // by `f.feed`, so its signature is well formed and fits the content; the key alone makes it
    // fail.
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
    // Version 1.4.0 goes in first, so each refusal has an installed bundle that it could damage.
    for (const auto& [name, entry] : hostile) {
        InstallFixture f;
        ASSERT_EQ(
            f.installer.install(f.publish("1.4.0", sim::PluginPackage::component("1.4.0")), "1.4.0").outcome,
            Outcome::Installed);
        auto entries = sim::PluginPackage::component("1.5.0");
        // The entry goes in at index 2, after two ordinary entries and before the rest. The
        // refusal thus comes in the middle of an archive that began well, and what was unpacked up
        // to then must not reach the installed bundle. component() has to return at least two
        // entries for this position to exist.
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
    // Holds just the request whose address equals `url`; the signature's address differs and
    // passes. Returning nullopt lets the request go on to the real client, so the held install can
    // still finish once the gate opens.
    f.http.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url == url) gate.arriveAndWait();
        return std::nullopt;
    });
    // launch::async is needed: a deferred call would not run before get(), and the wait for its
    // arrival below would run out.
    auto first = std::async(std::launch::async, [&] { return f.installer.install(url, "1.5.0"); });
    ASSERT_TRUE(gate.waitForArrivals(1, std::chrono::seconds(10)));
    // The same file, whatever the address.
    EXPECT_EQ(f.installer.install(url, "1.5.0").outcome, Outcome::AlreadyInProgress);
    // The address differs but the version is the same, so both requests would write the same
    // package file. The fetches under way are therefore not told apart by address.
    EXPECT_EQ(f.installer.install(url + "?again", "1.5.0").outcome, Outcome::AlreadyInProgress);
    gate.open();
    EXPECT_EQ(first.get().outcome, Outcome::Installed);
    // Counted before the last install, which sends the same address again. One arrival means that
    // the refused call for this address sent no request.
    EXPECT_EQ(gate.arrived(), 1);
    // Once it is done, a new request fetches again.
    EXPECT_EQ(f.installer.install(url, "1.5.0").outcome, Outcome::Installed);
}

// The package is named after the version exactly as given; only a version that cannot be part of one
// file name in the downloads folder is refused, before anything is fetched.
TEST(SignedPackageInstaller, NamesThePackageAfterTheVersionAsGiven) {
    // Spellings that a tidy-up would change: a build suffix, a leading zero in "1.5.01", letters
    // outside ASCII and a space. Each must come back unchanged in the file name.
    for (const std::string version : {"1.5.0+build.7", "1.5.0+1", "1.5.01", "\u7248\u672c", "2.0 beta"}) {
        InstallFixture f;
        // Every package is served at the path for "v", so the name in the downloads folder can
        // come only from the version passed to install(), not from the address.
        auto url = f.publish("v", sim::PluginPackage::component(version));
        auto result = f.installer.install(url, version);
        ASSERT_EQ(result.outcome, Outcome::Installed) << version << ": " << result.error;
        EXPECT_EQ(listing(f.downloads), std::vector<std::string>{"Velmora-Plugin-" + version + ".pkg"});
    }
    InstallFixture f;
    auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
    int requests = 0;
    f.http.setHook([&](const HttpRequest&) -> std::optional<HttpResult> {
        ++requests;
        return std::nullopt;
    });
    // The first holds path separators. The second is four characters long with a NUL at the end;
    // without the explicit length the string would stop at "1.5" and be a valid version. The third
    // makes a name of 15 + 300 + 4 = 319 bytes, more than the 255 that common Linux file systems
    // allow.
    for (const auto& version : {std::string("../../1.5.0"), std::string("1.5\0", 4), std::string(300, '1')}) {
        auto result = f.installer.install(url, version);
        EXPECT_EQ(result.outcome, Outcome::Failed) << version;
        EXPECT_EQ(result.error, "Couldn't save the plugin package.");
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(f.installedVersion(), std::nullopt);
}

// The temporary package file and the request's place among the fetches under way end with the fetch,
// also when it throws (memory running out while the signature is read): nothing is left in the
// downloads folder and the next request fetches again.
TEST(SignedPackageInstaller, AFetchThatThrowsLeavesNothingBehind) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "allocations cannot be made to fail here";
    InstallFixture f;
    auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
    // Answers the signature with a long text once, and memory runs out at the next large allocation
    // on that thread: when the installer reads the signature, after the package was written.
    struct LongSignatureOnce final : HttpClient {
        HttpClient& inner;
        bool used = false;
        explicit LongSignatureOnce(HttpClient& i) : inner(i) {}
        HttpResult send(const HttpRequest& request) override {
            // The package itself comes through the real client, and so does every signature
            // request after the first, so the retry below gets the true signature.
            if (used || !request.url.ends_with(".sig")) return inner.send(request);
            used = true;
            HttpResponse response;
            response.status = 200;
            // 4 << 20 is 4 MiB, above the 1 MiB from which allocations can fail below. The text
            // must be allocated before the failure is armed on the next line, or this assignment
            // would be what throws, before the installer has anything to read.
            response.body.assign(4 << 20, 'A');
            testing::failAllocationsOnThisThread(testing::Failing::once);
            // Moving hands over the 4 MiB buffer without a new large allocation, so the one armed
            // failure is still waiting when the installer handles the response.
            return HttpResult(std::move(response));
        }
    } transport{f.curl};
    // A separate installer over the same folders, since the fixture's own one sends through
    // `f.http` and would not meet the long signature.
    SignedPackageInstaller installer{
        transport, SignedPackageInstaller::Config{f.feed.publicKeyBase64(), f.components, f.downloads,
                                                  "Velmora.component", true}};
    {
        // Allocations under 1 MiB go on working, and only threads that armed a failure are
        // affected, so the feed and the test itself are not disturbed. The scope ends before the
        // retry.
        testing::FailLargeAllocations failing(1 << 20, testing::FailLargeAllocations::Threads::thoseThatAsk);
        EXPECT_THROW(installer.install(url, "1.5.0"), std::bad_alloc);
    }
    // Shows that the exception came by way of the signature, not from some earlier large
    // allocation.
    ASSERT_TRUE(transport.used);
    EXPECT_EQ(listing(f.downloads), std::vector<std::string>{});
    // The same installer object is used again on purpose: a mark left behind by the failed fetch
    // would make this answer AlreadyInProgress.
    auto again = installer.install(url, "1.5.0");
    EXPECT_EQ(again.outcome, Outcome::Installed) << again.error;
    EXPECT_EQ(listing(f.downloads), std::vector<std::string>{"Velmora-Plugin-1.5.0.pkg"});
}

// Fills the digits from the right and leaves leading zeros: octal(512, 12) is "000000001000".
// Digits that do not fit on the left are dropped, so the caller must give enough of them. The test
// `i-- > 0` lets the unsigned index reach 0 without a wrapped value being used.
std::string octal(std::uint64_t value, std::size_t digits) {
    std::string out(digits, '0');
    for (std::size_t i = digits; i-- > 0 && value; value /= 8) out[i] = char('0' + value % 8);
    return out;
}

// A GNU tar header block: `size` as twelve octal digits (room for 8 GiB and more), checksum set
// after `extra` has filled in whatever else the entry needs.
std::string tarHeader(const std::string& name, std::uint64_t size, char type,
                      const std::function<void(std::string&)>& extra = {}) {
    // Bytes that are not set below stay NUL, which ends the name and the seven-digit fields that
    // follow it.
    std::string header(512, '\0');
    // Replaces as many bytes as `text` has, so the block keeps its 512 bytes as long as the text
    // ends inside it. A name may take at most 100 bytes, because the next field starts at offset
    // 100.
    auto put = [&](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // 8 GiB is 8 to the power of 11, a 1 followed by eleven zeros in octal. It needs all twelve
    // bytes of the field, which leaves no room for the usual terminator.
    put(124, octal(size, 12));
    put(136, octal(0, 11));
    header[156] = type;
    put(257, "ustar  ");
    // Runs before the sum is taken, so that the bytes it sets are counted; changed later, they
    // would make the checksum wrong.
    if (extra) extra(header);
    // The tar format takes the sum with the eight checksum bytes read as spaces, so they are
    // filled in first and overwritten with the result afterwards.
    put(148, "        ");
    unsigned sum = 0;
    // Read as unsigned char because a byte above 127 would otherwise count as negative where char
    // is signed.
    for (unsigned char c : header) sum += c;
    // Six digits are enough: 512 bytes of 255 add up to 130,560, below the 262,144 at which a
    // seventh digit is needed. A NUL and a space complete the field.
    put(148, octal(sum, 6));
    header[154] = '\0';
    header[155] = ' ';
    return header;
}

// A GNU tar archive of one sparse file inside the bundle: 512 bytes stored, `realSize` bytes once
// unpacked (the old GNU sparse header, as GNU tar writes it with --sparse).
std::string sparseTar(const std::string& name, std::uint64_t realSize) {
    // The size field counts the 512 bytes stored, not the unpacked size. With the header, the data
    // block and two closing blocks the archive takes 2,048 bytes, whatever `realSize` says.
    return tarHeader(name, 512, 'S',
                     [&](std::string& header) {
                         header.replace(386, 11, octal(0, 11));    // the one stored piece starts at 0 ...
                         header.replace(398, 11, octal(512, 11));  // ... and is 512 bytes long
                         // The unpacked size, for 16 MiB "00100000000". Byte 482 before it stays
                         // NUL, which says that no further list of pieces follows the header.
                         header.replace(483, 11, octal(realSize, 11));
                     }) +
           std::string(512, 'x') + std::string(1024, '\0');
}

// The unpacked package is held to a budget and must be the version asked for; whatever fails keeps
// the installed bundle and says why, naming a broken archive as damaged rather than blaming the folder.
TEST(SignedPackageInstaller, RefusesPackagesBeyondItsBudgetSparseBrokenOrOfAnotherVersion) {
    struct Case {
        const char* what;
        std::function<std::string(InstallFixture&)> package;  // the URL of a signed package
        // Changes the configuration before the installer under test is built; cases that leave it
        // alone run with the default limits.
        std::function<void(SignedPackageInstaller::Config&)> limit;
        const char* error;
    };
    // Appends to a complete 1.5.0 bundle, so that the added entry is the one reason to refuse it.
    auto withEntry = [](const Entry& extra) {
        auto entries = sim::PluginPackage::component("1.5.0");
        entries.push_back(extra);
        return entries;
    };
    const std::vector<Case> cases{
        {"2 MiB of zeros past a 1 MiB budget",
         [&](InstallFixture& f) {
             // This file alone unpacks to 2,097,152 bytes, twice the 1,048,576 the case allows.
             return f.publish("1.5.0", withEntry({"Velmora.component/Contents/Resources/zeros",
                                                  std::string(2 * 1024 * 1024, '\0'), Entry::Kind::file}));
         },
         [](auto& c) { c.maxUnpackedBytes = 1024 * 1024; }, "more than a plug-in holds"},
        {"more entries than allowed",
         [&](InstallFixture& f) { return f.publish("1.5.0", sim::PluginPackage::component("1.5.0")); },
         [](auto& c) { c.maxEntries = 2; }, "more than a plug-in holds"},
        {"sparse entry",
         [&](InstallFixture& f) {
             // The limits stay at their defaults and the expected word is "damaged", not the
             // budget's message: a sparse entry is refused for its kind, not for the 16 MiB it
             // would grow to.
             return f.feed.serveSigned(
                 "/downloads/Velmora-Plugin-1.5.0.pkg",
                 sparseTar("Velmora.component/Contents/Resources/hole", 16 * 1024 * 1024));
         },
         [](auto&) {}, "damaged"},
        {"not an archive",
         [&](InstallFixture& f) {
             // The bytes are signed like any package, so the signature check passes and the
             // failure comes from reading them as an archive.
             return f.feed.serveSigned("/downloads/Velmora-Plugin-1.5.0.pkg", std::string(4096, 'z'));
         },
         [](auto&) {}, "damaged"},
        {"a file where the archive later puts a folder",
         [&](InstallFixture& f) {
             // Both paths stay inside the bundle, but the second needs "Contents" to be a folder
             // after the first has made it a file.
             return f.publish("1.5.0", {{"Velmora.component/Contents", "x", Entry::Kind::file},
                                        {"Velmora.component/Contents/Info.plist",
                                         sim::PluginPackage::infoPlist("1.5.0"), Entry::Kind::file}});
         },
         [](auto&) {}, "damaged"},
        {"a folder where the information list was",
         [&](InstallFixture& f) {
             auto entries = sim::PluginPackage::component("1.5.0");
             // The trailing slash and the directory kind reuse the path of the information list,
             // which the entries before it are meant to have written as a file.
             entries.push_back({"Velmora.component/Contents/Info.plist/", "", Entry::Kind::directory});
             return f.publish("1.5.0", entries);
         },
         [](auto&) {}, "damaged"},
        {"an older signed package listed as the newer version",
         [&](InstallFixture& f) { return f.publish("1.5.0", sim::PluginPackage::component("1.3.0")); },
         [](auto&) {}, "holds version 1.3.0, not 1.5.0"},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        // Uses the fixture's installer with its default limits; under a limit of 2 entries this
        // first install could not be relied on to succeed.
        ASSERT_EQ(
            f.installer.install(f.publish("1.4.0", sim::PluginPackage::component("1.4.0")), "1.4.0").outcome,
            Outcome::Installed);
        SignedPackageInstaller::Config config{f.feed.publicKeyBase64(), f.components, f.downloads,
                                              "Velmora.component", true};
        c.limit(config);
        SignedPackageInstaller limited(f.http, config);
        auto result = limited.install(c.package(f), "1.5.0");
        EXPECT_EQ(result.outcome, Outcome::Failed) << c.what;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error;
        EXPECT_EQ(f.installedVersion(), "1.4.0") << c.what;
        EXPECT_EQ(listing(f.components), std::vector<std::string>{"Velmora.component"}) << c.what;
    }
}

// An archive that ends before its last entry's content or without its closing blocks of zeros was
// cut short: it is damaged, whatever the entries read so far say. The same hand-written archive with
// its ending installs, so only the ending decides.
TEST(SignedPackageInstaller, RefusesAPackageCutShortAsDamaged) {
    std::string bundle;
    for (const auto& e : sim::PluginPackage::component("9.0.0")) {
        const bool folder = e.kind == Entry::Kind::directory;
        // Type '5' marks a folder and '0' a regular file. Contents follow their header directly.
        bundle += tarHeader(e.path, e.contents.size(), folder ? '5' : '0') + e.contents;
        // Tar content fills whole 512-byte blocks: 100 bytes get 412 of padding. The outer
        // remainder turns 512 into 0, so empty content or an exact multiple gets no extra block.
        bundle.append((512 - e.contents.size() % 512) % 512, '\0');
    }
    // The suffix makes the shift 64 bits wide; 8 << 30 does not fit in a 32-bit int.
    const std::uint64_t eightGiB = 8ull << 30;
    const std::string ending(1024, '\0');
    // The 4 KiB of zeros make eight empty blocks. A reader that took the entry before them for one
    // without content would see a proper ending there, so the announced size has to be held
    // against what really follows. The last case has 4,096 of 65,536 bytes.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"no closing blocks", bundle},
        {"a file whose name ends in a slash announcing 8 GiB with 4 KiB of zeros behind it",
         bundle + tarHeader("Velmora.component/Contents/Resources/", eightGiB, '0') +
             std::string(4096, '\0')},
        {"a volume label announcing 8 GiB with 4 KiB of zeros behind it",
         bundle + tarHeader("Velmora", eightGiB, 'V') + std::string(4096, '\0')},
        {"a file with less content than its header announces",
         bundle + tarHeader("Velmora.component/Contents/Resources/data", 64 * 1024, '0') +
             std::string(4096, 'x')},
    };
    {
        InstallFixture f;
        auto url = f.feed.serveSigned("/downloads/Velmora-Plugin-9.0.0.pkg",
                                      sim::PluginPackage::gzip(bundle + ending));
        // The control case: it also shows that the headers and checksums written by hand are
        // accepted, without which the refusals below would prove nothing.
        auto result = f.installer.install(url, "9.0.0");
        ASSERT_EQ(result.outcome, Outcome::Installed) << result.error;
        EXPECT_EQ(f.installedVersion(), "9.0.0");
    }
    for (const auto& [what, archive] : cases) {
        InstallFixture f;
        ASSERT_EQ(
            f.installer.install(f.publish("1.4.0", sim::PluginPackage::component("1.4.0")), "1.4.0").outcome,
            Outcome::Installed);
        auto url =
            f.feed.serveSigned("/downloads/Velmora-Plugin-9.0.0.pkg", sim::PluginPackage::gzip(archive));
        // Every case holds all the entries of a complete 9.0.0 bundle, so an installer that judged
        // by those alone would replace 1.4.0 here.
        auto result = f.installer.install(url, "9.0.0");
        EXPECT_EQ(result.outcome, Outcome::Failed) << what;
        EXPECT_EQ(result.error, "The plugin package is damaged. Nothing was installed.") << what;
        EXPECT_EQ(f.installedVersion(), "1.4.0") << what;
        EXPECT_EQ(listing(f.components), std::vector<std::string>{"Velmora.component"}) << what;
    }
}

// The bundle's version is compared as a version with the one asked for, and a bundle that states
// none cannot be the release asked for.
TEST(SignedPackageInstaller, ComparesVersionsAsVersionsAndRefusesABundleThatStatesNone) {
    {
        InstallFixture f;
        // "1.2" and "1.2.0" differ as text but are the same version. The bundle is not rewritten
        // to match the request, so the installed version reads "1.2.0".
        auto result = f.installer.install(f.publish("1.2", sim::PluginPackage::component("1.2.0")), "1.2");
        ASSERT_EQ(result.outcome, Outcome::Installed) << result.error;
        EXPECT_EQ(f.installedVersion(), "1.2.0");
    }
    {
        InstallFixture f;
        // The version attributes in this text belong to the XML declaration and the plist format.
        // There is no version key for the bundle itself, and the attributes must not be taken for
        // one.
        const std::vector<Entry> unversioned{
            {"Velmora.component/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
             "version=\"1.0\"><dict><key>CFBundleName</key>"
             "<string>Velmora</string></dict></plist>",
             Entry::Kind::file},
            {"Velmora.component/Contents/MacOS/Velmora", "Velmora Audio Unit\n", Entry::Kind::file}};
        auto result = f.installer.install(f.publish("1.6.0", unversioned), "1.6.0");
        EXPECT_EQ(result.outcome, Outcome::Failed);
        EXPECT_EQ(result.error,
                  "The plugin package states no version, so it cannot be 1.6.0. Nothing was installed.");
        EXPECT_TRUE(listing(f.components).empty());
    }
}

TEST(SignedPackageInstaller, TrimsItsKeySettingAndNamesAMissingOrMalformedOne) {
    InstallFixture f;
    auto url = f.publish("1.5.0", sim::PluginPackage::component("1.5.0"));
    // A null error marks the case that must install: spaces, tabs and line ends around a good key
    // are dropped. A key of white space alone counts as not set. Cutting four characters from the
    // front leaves valid base64 that decodes to three bytes too few, so decoding alone is not
    // enough to accept a key.
    const std::vector<std::pair<std::string, const char*>> cases{
        {" \t" + f.feed.publicKeyBase64() + "\n", nullptr},
        {"", "signing key is not set"},
        {"  \n", "signing key is not set"},
        {"not base64!", "signing key is malformed"},
        {f.feed.publicKeyBase64().substr(4), "signing key is malformed"},
    };
    for (const auto& [key, error] : cases) {
        SignedPackageInstaller installer(
            f.http,
            SignedPackageInstaller::Config{key, f.components, f.downloads, "Velmora.component", true});
        auto result = installer.install(url, "1.5.0");
        if (!error) {
            EXPECT_EQ(result.outcome, Outcome::Installed) << result.error;
            continue;
        }
        EXPECT_EQ(result.outcome, Outcome::Failed) << key;
        EXPECT_NE(result.error.find(error), std::string::npos) << key << ": " << result.error;
    }
}

}  // namespace
}  // namespace velmora
