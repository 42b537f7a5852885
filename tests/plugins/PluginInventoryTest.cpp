/*
 * Scans real folder trees on disk to check the list of installed plug-ins, then checks the JSON
 * form of that list and the search for Velmora's own component. Tree lays out a home and a system
 * root, hands both to EnvironmentPluginFolders, and writes bundles with text, binary or damaged
 * information lists. The tests build a tree first and scan it afterwards, covering names, order,
 * links, hidden items, very large folders and memory running out. The scan appends Logic's
 * built-in plug-ins to what it finds, so the tests either count them in or cut them off.
 */
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "adapters/EnvironmentPluginFolders.hpp"
#include "base/BundleInfo.hpp"
#include "plugins/InstalledVelmoraPlugin.hpp"
#include "plugins/PluginInventoryService.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A plug-in tree standing in for the system's and the user's folders.
struct Tree {
    // Must be declared before folders, whose initialiser takes both roots from it.
    testing::TempDir dir;
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};

    // true selects the home root and false the system root, here and in vst3().
    fs::path components(bool user) const {
        return dir.path() / (user ? "home" : "system") / "Library/Audio/Plug-Ins/Components";
    }
    fs::path vst3(bool user) const {
        return dir.path() / (user ? "home" : "system") / "Library/Audio/Plug-Ins/VST3";
    }

    // Creates missing parent folders, so callers can name any depth. The temporary stream closes
    // within the statement, so the file is complete on return.
    static void write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The body is inserted as it stands, without escaping, so callers must pass finished markup.
    // key() treats its two texts the same way.
    static std::string xml(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
               "</dict></plist>";
    }
    // Converts a text list through libplist. The input must be a whole, valid list, so tests that
    // want damage cut the result instead. The bytes are copied into the string before the
    // library's buffer and tree are freed, each with its own function.
    static std::string binary(const std::string& xmlText) {
        plist_t root = nullptr;
        plist_from_xml(xmlText.data(), static_cast<uint32_t>(xmlText.size()), &root);
        char* bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bin, &length);
        std::string out(bin, length);
        plist_to_bin_free(bin);
        plist_free(root);
        return out;
    }
    static std::string key(const std::string& k, const std::string& v) {
        return "<key>" + k + "</key><string>" + v + "</string>";
    }
    static std::string components(const std::vector<std::pair<std::string, std::string>>& typeAndName) {
        std::string out = "<key>AudioComponents</key><array>";
        for (const auto& [type, name] : typeAndName)
            out += "<dict>" + key("type", type) + key("name", name) + "</dict>";
        return out + "</array>";
    }
    static void bundle(const fs::path& bundlePath, const std::string& plist) {
        write(bundlePath / "Contents/Info.plist", plist);
    }
    // Cuts off the built-ins, which the scan places after everything it found on disk. If they
    // were mixed in by name, this would drop the wrong entries.
    std::vector<InstalledPluginSummary> installed() const {
        auto inventory = PluginInventoryService(folders).scanInstalledPlugins();
        inventory.plugins.resize(inventory.plugins.size() - LogicBuiltInPluginCount);
        return inventory.plugins;
    }
    // Has to match the number of built-ins the service appends. The test without any folders
    // checks the same figure, so the two change together.
    static constexpr std::size_t LogicBuiltInPluginCount = 76;
};

TEST(PluginInventory, TwoHundredBundlesWithDamagedAndBinaryListsGiveNamesMakersAndFormats) {
    Tree t;
    // 120 components (every third one with a binary list, every tenth damaged), 80 VST3 bundles.
    std::size_t damaged = 0;
    for (int i = 0; i < 120; ++i) {
        // The path alternates between the two roots and adds a vendor folder, so the scan has to
        // go below the top level in both.
        const auto path = t.components(i % 2 == 0) / ("Vendor" + std::to_string(i % 7)) /
                          ("Comp" + std::to_string(i) + ".component");
        const std::string xml = Tree::xml(
            Tree::components({{"aufx", "Maker " + std::to_string(i % 7) + ": Effect " + std::to_string(i)}}));
        // Hits 9, 19 and so on up to 119, twelve bundles in all. Six are text lists cut in half,
        // and the other six are binary lists cut to 20 bytes, so both parsers meet damage.
        if (i % 10 == 9) {
            ++damaged;
            const std::string broken =
                i % 20 == 9 ? xml.substr(0, xml.size() / 2) : Tree::binary(xml).substr(0, 20);
            Tree::bundle(path, broken);
        } else {
            Tree::bundle(path, i % 3 == 0 ? Tree::binary(xml) : xml);
        }
    }
    for (int i = 0; i < 80; ++i) {
        const auto path = t.vst3(i % 2 == 1) / ("Synth" + std::to_string(i) + ".vst3");
        // Twenty of the 80 bundles carry a binary list with a name of their own. The other sixty
        // have none and go by their file names.
        if (i % 4 == 0) {
            Tree::bundle(
                path, Tree::binary(Tree::xml(Tree::key("CFBundleName", "Synth Name " + std::to_string(i)))));
        } else {
            fs::create_directories(path / "Contents");  // no information list: the file name stands in
        }
    }
    // An oversized list is not read; the bundle is still listed.
    ++damaged;
    // One byte over the limit is enough for the list to be refused.
    Tree::bundle(t.components(true) / "Huge.component", std::string(BundleInfo::kMaxBytes + 1, ' '));

    auto inventory = PluginInventoryService(t.folders).scanInstalledPlugins();
    // Twelve broken lists and the oversized one make 13 notes. The sixty bundles without any list
    // add none, since a missing list is not damage.
    EXPECT_EQ(inventory.notes.size(), damaged);
    EXPECT_EQ(inventory.totalCount, static_cast<std::int64_t>(inventory.plugins.size()));
    // 120 + 1 + 80 + 76 = 277: a bundle counts once whether or not its list could be read.
    ASSERT_EQ(inventory.plugins.size(), 120 + 1 + 80 + Tree::LogicBuiltInPluginCount);

    std::map<std::string, InstalledPluginSummary> byName;
    for (const auto& p : inventory.plugins) byName[p.name] = p;
    ASSERT_TRUE(byName.count("Effect 3")) << "binary list, maker prefix removed";
    EXPECT_EQ(byName["Effect 3"].format, InstalledPluginFormat::audioUnit);
    EXPECT_TRUE(byName["Effect 3"].path.find("Vendor3/Comp3.component") != std::string::npos);
    EXPECT_FALSE(byName.count("Effect 9")) << "damaged: its registrations cannot be read";
    ASSERT_TRUE(byName.count("Comp9")) << "a damaged list leaves the file name";
    EXPECT_EQ(byName["Comp9"].format, InstalledPluginFormat::audioUnit);
    EXPECT_TRUE(byName.count("Huge"));
    EXPECT_EQ(byName["Synth Name 4"].format, InstalledPluginFormat::vst3);
    EXPECT_EQ(byName["Synth5"].format, InstalledPluginFormat::vst3);
    // The built-ins come last, and their path is the host's name instead of a file.
    EXPECT_EQ(inventory.plugins.back().name, "Test Oscillator");
    EXPECT_EQ(inventory.plugins.back().path, "Logic Pro");
}

TEST(PluginInventory, RegistrationsDisplayNamesHiddenFilesAndOrder) {
    Tree t;
    // Types outside effects and instruments are ignored; names differing in case count once.
    Tree::bundle(t.components(false) / "Multi.component",
                 Tree::xml(Tree::components({{"auou", "Ven: Output"},
                                             {"aufx", "Ven: delta"},
                                             {"aumu", "DELTA"},
                                             {"aumf", "Ven: Echo Two"}})));
    // A display name of blanks is passed over in favour of the bundle name. The one registration
    // here has an ignored type, so it does not supply a name either.
    Tree::bundle(t.components(false) / "OnlyOther.component",
                 Tree::xml(Tree::key("CFBundleDisplayName", "  ") + Tree::key("CFBundleName", "Other Name") +
                           Tree::components({{"augn", "Gen"}})));
    Tree::bundle(t.components(false) / ".Hidden.component", Tree::xml(Tree::key("CFBundleName", "Hidden")));
    // The extension matches in any case, and an empty list leaves the file name without its
    // extension.
    Tree::bundle(t.components(false) / "Bare.COMPONENT", Tree::xml(""));
    Tree::bundle(t.vst3(false) / "Same.vst3", Tree::xml(Tree::key("CFBundleName", "charlie")));
    Tree::bundle(t.vst3(true) / "Same.vst3", Tree::xml(Tree::key("CFBundleName", "charlie")));
    // Every item with the extension is listed: links that lead nowhere or round in a circle, and a
    // plain file, under their file names.
    fs::create_symlink(t.components(false) / "Gone.component", t.components(false) / "Dangling.component");
    // This link points to itself, so following it would never reach a target.
    fs::create_symlink(t.components(false) / "Loop.component", t.components(false) / "Loop.component");
    Tree::write(t.vst3(false) / "Flat.vst3", "not a bundle");
    // An accented name sorts with its letter, not after every unaccented one.
    Tree::bundle(t.vst3(true) / "Ebene.vst3", Tree::xml(Tree::key("CFBundleName", "\u00c9b\u00e8ne")));

    std::vector<std::pair<std::string, std::string>> got;
    // Keeps the grandparent folder and the file name, which drops the root. The two copies of
    // Same.vst3 therefore look alike here, and their order is checked by full path at the end.
    for (const auto& p : t.installed())
        got.emplace_back(p.name, fs::path(p.path).parent_path().parent_path().filename().string() + "/" +
                                     fs::path(p.path).filename().string());
    // The order ignores case: "charlie" stands between "Bare" and "Dangling", where plain byte
    // order would put it after every capital.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Bare", "Plug-Ins/Bare.COMPONENT"},
        {"charlie", "Plug-Ins/Same.vst3"},
        {"charlie", "Plug-Ins/Same.vst3"},
        {"Dangling", "Plug-Ins/Dangling.component"},
        {"delta", "Plug-Ins/Multi.component"},
        {"\u00c9b\u00e8ne", "Plug-Ins/Ebene.vst3"},
        {"Flat", "Plug-Ins/Flat.vst3"},
        {"Loop", "Plug-Ins/Loop.component"},
        {"Other Name", "Plug-Ins/OnlyOther.component"}};
    EXPECT_EQ(got, expected);
    auto all = t.installed();
    EXPECT_LT(all[1].path, all[2].path) << "equal names are ordered by path";
}

TEST(PluginInventory, AFolderOfAHundredThousandEntriesIsWalkedToItsEnd) {
    Tree t;
    // One more than a hundred thousand, so a walk that stopped at that round number would come up
    // short.
    constexpr int kPlugins = 100001;
    fs::create_directories(t.vst3(true) / "Vendor");
    // Empty plain files are enough, since an item is listed for its extension and need not be a
    // bundle.
    for (int i = 0; i < kPlugins; ++i)
        std::ofstream(t.vst3(true) / "Vendor" / ("P" + std::to_string(i) + ".vst3"));
    const auto all = t.installed();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kPlugins));
}

// The walk enters folders in the order they are listed, but no link, hidden folder or package; and
// memory running out at any allocation of it is an exception its caller sees, never the end of the
// program.
TEST(PluginInventory, TheWalkEntersNoLinkHiddenFolderOrPackageAndSurvivesMemoryRunningOut) {
    Tree t;
    Tree::bundle(t.vst3(true) / "Vendor" / "Deep" / "Inner.vst3",
                 Tree::xml(Tree::key("CFBundleName", "Inner")));
    Tree::bundle(t.vst3(true) / "Vendor" / "Outer.vst3" / "Contents" / "Nested.vst3", Tree::xml(""));
    Tree::bundle(t.vst3(true) / ".Hidden" / "Secret.vst3", Tree::xml(""));
    // Entering this link would list Inner and Outer a second time.
    fs::create_directory_symlink(t.vst3(true) / "Vendor", t.vst3(true) / "Linked");
    std::vector<std::string> names;
    for (const auto& p : t.installed()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Inner", "Outer"}));

    // The checks of the walk are done by now, so skipping here loses just the allocation part.
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    std::size_t failures = 0;
    // Fails the first allocation of a scan, then the second, and so on. The loop ends when a whole
    // scan runs without the failure being triggered, which means that n has passed its last
    // allocation.
    for (std::size_t n = 1;; ++n) {
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        try {
            // Running out of memory may surface as bad_alloc and nothing else: another exception
            // type would leave the loop and fail the test.
            PluginInventoryService(t.folders).scanInstalledPlugins();
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before anything else runs, so a pending failure cannot strike the loop's own
        // code or the test framework.
        testing::failNthAllocationOnThisThread(0);
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    // Guards against a loop that ends at once and so proves nothing.
    EXPECT_GT(failures, 50u);
}

TEST(PluginInventory, NoFoldersGiveTheBuiltInsAndRecordsCodeByRawValue) {
    Tree t;
    auto inventory = PluginInventoryService(t.folders).scanInstalledPlugins();
    // Folders that do not exist are no error: the result is the built-ins alone.
    EXPECT_EQ(inventory.totalCount, 76);
    EXPECT_EQ(inventory.plugins.front().name, "Amp Designer");
    EXPECT_EQ(inventory.plugins.front().format, InstalledPluginFormat::logicBuiltIn);

    PluginInventoryToolResult result{
        "ok", 1, {{"Channel EQ", InstalledPluginFormat::logicBuiltIn}}, "1 plug-in"};
    // A result must survive being written and read back.
    auto back = PluginInventoryToolResult::decode(result.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->plugins[0].name, "Channel EQ");
    EXPECT_EQ(result.toJson()["plugins"][0]["format"], "logicBuiltIn");
    auto bad = result.toJson();
    // An unknown format rejects the whole result instead of dropping one entry, and the error
    // names the offending value.
    bad["plugins"][0]["format"] = "aax";
    std::string error;
    EXPECT_FALSE(PluginInventoryToolResult::decode(bad, &error));
    EXPECT_NE(error.find("aax"), std::string::npos);
}

TEST(InstalledVelmoraPluginLocator, UserCopyFirstUnknownVersionAndAbsence) {
    Tree t;
    EXPECT_FALSE(InstalledVelmoraPlugin::locate(t.folders));
    // This list has no version, so the copy is still found and reported with a fixed text in place
    // of one.
    Tree::bundle(t.components(false) / "Velmora.component", Tree::xml(Tree::key("CFBundleName", "Velmora")));
    auto system = InstalledVelmoraPlugin::locate(t.folders);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->version, "(unknown version)");
    EXPECT_EQ(system->path, (t.components(false) / "Velmora.component").string());

    Tree::bundle(t.components(true) / "Velmora.component",
                 Tree::binary(Tree::xml(Tree::key("CFBundleShortVersionString", "2.4.1"))));
    // The system copy is still in place, so this result shows that the user's copy is preferred
    // and not merely the only one. Its version is read from a binary list.
    auto user = InstalledVelmoraPlugin::locate(t.folders);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->version, "2.4.1");
    EXPECT_EQ(user->path, (t.components(true) / "Velmora.component").string());
}

}  // namespace
}  // namespace velmora
