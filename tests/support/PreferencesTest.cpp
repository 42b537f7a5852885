/*
 * Pins how stored settings are read back, including values of the wrong type or spelling, and how
 * the file-backed store copes with unusable files. The preference tests put raw JSON into an
 * in-memory store and read it through typed accessors, so the fallbacks show without touching the
 * disk. The FileDefaults tests change one store and then build another on the same path, which can
 * only know what reached the file.
 */
#include "support/Preferences.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "adapters/FileDefaults.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using nlohmann::json;

TEST(ChatModePreferences, OnlyTheExactRawTextSelectsReadOnly) {
    struct Case {
        std::optional<json> stored;
        ChatModePreferences::Mode expected;
    };
    // The enumerator's own spelling "readOnly" and the upper-case form both fall back to full, as
    // do a missing value and a number.
    const Case cases[] = {
        {std::nullopt, ChatModePreferences::Mode::full},
        {json("read_only"), ChatModePreferences::Mode::readOnly},
        {json("full"), ChatModePreferences::Mode::full},
        {json("readOnly"), ChatModePreferences::Mode::full},
        {json("READ_ONLY"), ChatModePreferences::Mode::full},
        {json(1), ChatModePreferences::Mode::full},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        if (c.stored) d.set(ChatModePreferences::kKey, *c.stored);
        EXPECT_EQ(ChatModePreferences::mode(d), c.expected) << (c.stored ? c.stored->dump() : "absent");
    }
}

TEST(PrivacyPreferences, ConsentReadsItsThreeRawValuesAndEverythingElseAsNotAsked) {
    MemoryDefaults d;
    using C = PrivacyPreferences::AudioAnalysisConsent;
    EXPECT_EQ(PrivacyPreferences::audioAnalysisConsent(d), C::notAsked);
    PrivacyPreferences::setAudioAnalysisConsent(d, C::granted);
    EXPECT_EQ(d.object(PrivacyPreferences::kConsentKey), json("granted"));
    EXPECT_EQ(PrivacyPreferences::audioAnalysisConsent(d), C::granted);
    PrivacyPreferences::setAudioAnalysisConsent(d, C::denied);
    EXPECT_EQ(PrivacyPreferences::audioAnalysisConsent(d), C::denied);
    // Text of the right type but with an unknown value must not count as an answer, even though a
    // denial was stored just before.
    d.set(PrivacyPreferences::kConsentKey, "maybe");
    EXPECT_EQ(PrivacyPreferences::audioAnalysisConsent(d), C::notAsked);
}

TEST(PrivacyPreferences, SharingIsOnUntilTurnedOff) {
    MemoryDefaults d;
    EXPECT_TRUE(PrivacyPreferences::shareConversations(d));
    d.set(PrivacyPreferences::kShareKey, false);
    EXPECT_FALSE(PrivacyPreferences::shareConversations(d));
    // Values that are not JSON booleans are interpreted too: the text "NO" reads as false and the
    // number 1 as true.
    d.set(PrivacyPreferences::kShareKey, "NO");
    EXPECT_FALSE(PrivacyPreferences::shareConversations(d));
    d.set(PrivacyPreferences::kShareKey, 1);
    EXPECT_TRUE(PrivacyPreferences::shareConversations(d));
}

TEST(DemoMode, OriginNeedsTheFlagAndExactlyTwoNumbers) {
    MemoryDefaults d;
    // The origin is stored before the flag, so the first refusal can only come from the flag being
    // absent.
    d.set(DemoMode::kOriginKey, json::array({100, 200.5}));
    EXPECT_FALSE(DemoMode::pluginWindowOrigin(d)) << "flag off";
    d.set(DemoMode::kEnabledKey, true);
    auto origin = DemoMode::pluginWindowOrigin(d);
    ASSERT_TRUE(origin);
    EXPECT_EQ(*origin, (Point{100, 200.5}));
    d.set(DemoMode::kOriginKey, json::array({1, 2, 3}));
    EXPECT_FALSE(DemoMode::pluginWindowOrigin(d));
    // The count is right here but one element is text, and it is refused rather than converted to
    // 2.
    d.set(DemoMode::kOriginKey, json::array({1, "2"}));
    EXPECT_FALSE(DemoMode::pluginWindowOrigin(d));
}

TEST(FileDefaults, ValuesSurviveARestartAndAnUnreadableFileIsKeptAside) {
    testing::TempDir dir;
    auto file = dir.path() / "Velmora" / "defaults.json";
    {
        // Nothing here creates the "Velmora" folder, so saving has to. The block ends this store
        // before the next one reads the file.
        FileDefaults d(file);
        d.set(ChatModePreferences::kKey, "read_only");
        d.set(PrivacyPreferences::kShareKey, false);
    }
    {
        FileDefaults d(file);
        EXPECT_EQ(ChatModePreferences::mode(d), ChatModePreferences::Mode::readOnly);
        EXPECT_FALSE(PrivacyPreferences::shareConversations(d));
        d.remove(PrivacyPreferences::kShareKey);
    }
    EXPECT_TRUE(PrivacyPreferences::shareConversations(FileDefaults(file)));

    // The stream is a temporary that closes at the end of this statement, so the bad text is in
    // the file before the next store loads it.
    std::ofstream(file) << "not json";
    FileDefaults broken(file);
    EXPECT_FALSE(broken.object(ChatModePreferences::kKey));
    broken.set("k", 1);
    // Loading the bad file and then saving over it must leave one archive between them, not one
    // for each step.
    int archives = 0;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) ++archives;
    EXPECT_EQ(archives, 1);
    EXPECT_EQ(FileDefaults(file).object("k"), json(1));
}

TEST(FileDefaults, AFifoInPlaceOfTheFileIsUnreadableAndReplacedBySavedValues) {
    testing::TempDir dir;
    auto file = dir.path() / "defaults.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    FileDefaults d(file);  // returns at once: nothing waits for a writer
    EXPECT_FALSE(d.object("k"));
    // Saving has to put a regular file at the path in place of the pipe; a value written into the
    // pipe would not be there for the next store to load.
    d.set("k", 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(FileDefaults(file).object("k"), json(1));
}

// A defaults file far larger than any real one is neither parsed nor copied: it is kept aside under
// the archive's name as a second link to the very same file, and the settings start empty.
TEST(FileDefaults, AFileOverTheCapIsKeptAsideUnreadAndUncopied) {
    testing::TempDir dir;
    auto file = dir.path() / "defaults.json";
    {
        std::ofstream out(file);
        out << "[0";
        // The text ends just over the cap: 2 bytes for "[0", 2 for each of the kMaxBytes / 2
        // rounds and 1 for "]", which makes kMaxBytes + 3 when the cap is even.
        for (std::size_t i = 0; i < FileDefaults::kMaxBytes / 2; ++i) out << ",0";
        out << "]";
    }
    struct stat original {};
    ASSERT_EQ(::stat(file.c_str(), &original), 0);
    FileDefaults d(file);
    EXPECT_FALSE(d.object("k"));
    std::vector<std::filesystem::path> aside;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("defaults.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::stat(aside[0].c_str(), &kept), 0);
    // Two names in one folder with the same inode number are links to one file; a copy would have
    // its own.
    EXPECT_EQ(kept.st_ino, original.st_ino);
    d.set("k", 1);
    EXPECT_EQ(FileDefaults(file).object("k"), json(1));
    // Both names shared one file, so a save that wrote into it in place would have changed the
    // archive as well. The unchanged size shows that the save put a new file under the old name.
    EXPECT_EQ(std::filesystem::file_size(aside[0]), static_cast<std::uintmax_t>(original.st_size));
}

}  // namespace
}  // namespace velmora
