/*
 * Checks how the tool logger lays out chat turns on disk and which old turns it prunes. Each
 * logger test points a logger at a folder in a temporary directory, drives it through beginTurn,
 * logToolCall and endTurn, and calls flush before looking at the files. A turn leaves a JSON file
 * at the top level plus a folder of the same stem, which holds turn.json and a numbered file per
 * tool call. Stems come from the virtual clock, so a test decides which turns share a second by
 * when it advances the clock.
 */
#include "chat/ToolLogger.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/AtomicFile.hpp"
#include "base/Time.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using json::Json;
namespace fs = std::filesystem;

// A file that can't be read or parsed gives a default Json instead of stopping the test, so the
// problem surfaces in the comparisons that follow.
Json readJson(const fs::path& p) {
    return json::parse(readWholeFile(p).value_or("")).value_or(Json());
}

TEST(ToolLogger, NamesKeepTheToolNameButForItsSlashes) {
    // Colons in the time turn into dashes, in the zone offset too, while the plus sign stays.
    EXPECT_EQ(ToolLogger::turnFileStem("2025-06-01T14:03:27Z"), "2025-06-01T14-03-27Z");
    EXPECT_EQ(ToolLogger::turnFileStem("2025-06-01T14:03:27+02:00"), "2025-06-01T14-03-27+02-00");
    // The call number is padded to two digits and simply grows wider from 100 on.
    EXPECT_EQ(ToolLogger::callFileName(1, "set_track_volume"), "01_set_track_volume.json");
    EXPECT_EQ(ToolLogger::callFileName(100, "a/b"), "100_a_b.json");
    EXPECT_EQ(ToolLogger::callFileName(3, "../..\\x y"), "03_.._..\\x y.json");
    // The number prefix keeps a tool called ".." from naming the parent folder: the result is an
    // ordinary file name.
    EXPECT_EQ(ToolLogger::callFileName(4, ".."), "04_...json");
    // A colon survives here, unlike in a turn stem, and so does a non-ASCII letter.
    EXPECT_EQ(ToolLogger::callFileName(5, "\u00E9q:band"), "05_\u00E9q:band.json");
}

TEST(ToolLogger, TurnFolderCallFilesAndTurnFiles) {
    testing::TempDir dir;
    sim::VirtualClock clock;
    ToolLogger logger(dir.path() / "tool-logs", clock);
    // No turn is open yet, so this call must leave no trace and must not use up number 01.
    logger.logToolCall({"t", "early", "x", "{}", true, "s", std::nullopt, 1, 0});
    logger.beginTurn("Warm the bass", std::string("thread-1"));
    // The slash tests that only the file name is altered, and the output is the text "7" so that
    // its conversion to a number can be seen.
    ToolCallLog first{"t1", "c1", "set/track_volume", R"({"track_name":"Bass"})", true, "Set", "7", 12, 0};
    ToolCallLog second{"t2", std::nullopt, "list tracks", "not json", false, "Failed", std::nullopt, 3, 1};
    logger.logToolCall(first);
    logger.logToolCall(second);
    // 1500 characters exceed the 1000 that the top-level file keeps, while turn.json in the folder
    // holds the full response.
    logger.endTurn(1, std::string(1500, 'a'));
    logger.flush();

    fs::path turnFile, turnDir;
    // One turn was run, so there is one file and one folder, and the conditional picks which path
    // variable to assign.
    for (const auto& e : fs::directory_iterator(logger.logsDir()))
        (e.is_directory() ? turnDir : turnFile) = e.path();
    ASSERT_FALSE(turnDir.empty());
    EXPECT_EQ(turnFile.stem(), turnDir.filename());
    auto call1 = readJson(turnDir / "01_set_track_volume.json");
    EXPECT_EQ(call1["tool"], "set/track_volume");
    EXPECT_EQ(call1["input"]["track_name"], "Bass");
    EXPECT_EQ(call1["output"], 7) << "a bare number stays a number";
    EXPECT_EQ(call1["callIndexInTurn"], 1);
    auto call2 = readJson(turnDir / "02_list tracks.json");
    EXPECT_TRUE(call2["callId"].is_null());
    EXPECT_TRUE(call2["output"].is_null());
    // Arguments that aren't valid JSON are kept as a plain string.
    EXPECT_EQ(call2["input"], "not json");

    auto turn = readJson(turnFile);
    EXPECT_EQ(turn["toolCalls"].size(), 2u) << "the call logged before the turn was dropped";
    // The second call had no id, so its entry in the top-level file lacks the key altogether; the
    // key is spelled callID here but callId in the call's own file.
    EXPECT_FALSE(turn["toolCalls"][1].contains("callID"));
    EXPECT_EQ(turn["agentResponse"].get<std::string>().size(), 1000u);
    EXPECT_EQ(turn["threadID"], "thread-1");
    auto summary = readJson(turnDir / "turn.json");
    EXPECT_EQ(summary["agentResponse"].get<std::string>().size(), 1500u);
    EXPECT_EQ(summary["toolCount"], 2);
    EXPECT_EQ(summary["totalRounds"], 1);
}

TEST(ToolLogger, TurnsWithinOneSecondKeepTheirOwnFilesAndOldOnesArePruned) {
    testing::TempDir dir;
    sim::VirtualClock clock;
    ToolLogger logger(dir.path() / "tool-logs", clock);
    logger.endTurn(0, std::nullopt);  // no open turn: nothing at all
    // The clock stands still in this loop, so both turns get the same time stamp and the second
    // needs the suffix "-2".
    for (int i = 0; i < 2; ++i) {
        logger.beginTurn("m" + std::to_string(i), std::nullopt);
        logger.endTurn(0, std::nullopt);
    }
    logger.flush();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(logger.logsDir()))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified. After sorting, the bare stem comes first as a prefix of the
    // rest, and "-" sorts before ".", which puts stem.json last.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);
    const std::string stem = names[0];
    EXPECT_EQ(names, (std::vector<std::string>{stem, stem + "-2", stem + "-2.json", stem + ".json"}));
    EXPECT_EQ(readJson(logger.logsDir() / (stem + ".json"))["userMessage"], "m0");
    EXPECT_EQ(readJson(logger.logsDir() / (stem + "-2.json"))["userMessage"], "m1");
    EXPECT_EQ(readJson(logger.logsDir() / (stem + "-2") / "turn.json")["userMessage"], "m1");

    // With the two turns above this makes 102, so two must go to leave 100 files and 100 folders.
    for (int i = 0; i < 100; ++i) {
        logger.beginTurn("n", std::nullopt);
        logger.endTurn(0, std::nullopt);
        clock.sleepSeconds(1);
    }
    logger.flush();
    int files = 0, folders = 0;
    for (const auto& e : fs::directory_iterator(logger.logsDir())) (e.is_directory() ? folders : files) += 1;
    EXPECT_EQ(files, 100);
    EXPECT_EQ(folders, 100);
    EXPECT_FALSE(fs::exists(logger.logsDir() / names[0])) << "the oldest turn went";
}

// The i-th of a run of turn names a second apart, as the logger names its turns.
std::string turnStem(int i) {
    const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    // Fixed-width fields make text order match time order; for example, 104 gives
    // "2020-01-01T00-01-44Z".
    return "2020-01-01T00-" + two(i / 60) + "-" + two(i % 60) + "Z";
}

TEST(ToolLogger, PruningNeverRemovesThroughALinkedLogsFolder) {
    testing::TempDir dir;
    testing::TempDir user;  // the user's own files, reached through a link in place of the folder
    // 105 turns are more than the limit of 100, so pruning would have something to delete if it
    // followed the link.
    for (int i = 0; i < 105; ++i) {
        const std::string stem = turnStem(i);
        fs::create_directories(user.path() / stem);
        std::ofstream(user.path() / (stem + ".json")) << "{}";
        std::ofstream(user.path() / stem / "turn.json") << "{}";
    }
    fs::create_directory_symlink(user.path(), dir.path() / "tool-logs");
    std::size_t before = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(user.path())) ++before;
    sim::VirtualClock clock;
    ToolLogger logger(dir.path() / "tool-logs", clock);
    logger.beginTurn("m", std::nullopt);
    logger.endTurn(0, std::nullopt);
    logger.flush();
    for (int i = 0; i < 105; ++i) {
        const std::string stem = turnStem(i);
        EXPECT_TRUE(fs::exists(user.path() / (stem + ".json"))) << stem;
        EXPECT_TRUE(fs::exists(user.path() / stem / "turn.json")) << stem;
    }
    // The count has to grow, which shows that the link stops only the deleting and not the writing
    // of the new turn.
    std::size_t after = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(user.path())) ++after;
    EXPECT_GT(after, before) << "the turn's own files are written by path";
}

TEST(ToolLogger, AtTheLimitTheOldestTurnOfABusySecondGoesFirst) {
    testing::TempDir dir;
    sim::VirtualClock clock;
    ToolLogger logger(dir.path() / "tool-logs", clock);
    const std::string stem = ToolLogger::turnFileStem(timefmt::iso8601(clock.wallNow()));
    // Eleven turns in one second (T, T-2 ... T-11), then ninety more, a second apart: 101 turns.
    for (int i = 0; i < 101; ++i) {
        // Turns 0 to 10 share the starting second and each later one moves the clock first, so
        // exactly one turn is over the limit.
        if (i >= 11) clock.sleepSeconds(1);
        logger.beginTurn("m" + std::to_string(i), std::nullopt);
        logger.endTurn(0, std::nullopt);
    }
    logger.flush();
    const fs::path logs = logger.logsDir();
    EXPECT_FALSE(fs::exists(logs / (stem + ".json")));
    EXPECT_FALSE(fs::exists(logs / stem));
    // In plain text order "-10" and "-11" come before "-2", so these names check that turns of one
    // second are ranked by suffix number.
    for (const std::string kept : {"-2", "-9", "-10", "-11"}) {
        EXPECT_TRUE(fs::exists(logs / (stem + kept + ".json"))) << kept;
        EXPECT_TRUE(fs::exists(logs / (stem + kept))) << kept;
    }
}

TEST(ToolLogger, PruningSortsEveryJsonFileAndFolderByName) {
    testing::TempDir dir;
    sim::VirtualClock clock;
    ToolLogger logger(dir.path() / "tool-logs", clock);
    const fs::path logs = logger.logsDir();
    // "notes" sorts above every time stamp, the others below; a file that is not ".json" is not pruned.
    for (const std::string name : {"0.json", "notes.json", "2000-01-01T00-00-00Z-old.json", "readme.txt"})
        ASSERT_TRUE(writeFileAtomically(logs / name, "{}"));
    // Files and folders are each held to 100, so stray folders compete with turn folders just as
    // stray files do with turn files.
    for (const std::string name : {"0", "notes"}) fs::create_directories(logs / name);

    const std::string oldest = ToolLogger::turnFileStem(timefmt::iso8601(clock.wallNow()));
    for (int i = 0; i < 100; ++i) {
        logger.beginTurn("m" + std::to_string(i), std::nullopt);
        logger.endTurn(0, std::nullopt);
        clock.sleepSeconds(1);
    }
    logger.flush();
    // The flag says whether the name should remain. There are 103 ".json" files, so the three
    // lowest names go: "0.json", the one from 2000 and the first turn's. Of 102 folders, "0" and
    // the first turn's go.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"notes.json", true},      {"notes", true}, {"readme.txt", true},
        {"0.json", false},         {"0", false},    {"2000-01-01T00-00-00Z-old.json", false},
        {oldest + ".json", false}, {oldest, false}};
    for (const auto& [name, kept] : expected) EXPECT_EQ(fs::exists(logs / name), kept) << name;
    std::size_t turnFiles = 0, turnFolders = 0;
    // The year at the start of the stem picks out the turns. They number 99 of each kind because
    // "notes" holds the hundredth place among both files and folders.
    for (const auto& e : fs::directory_iterator(logs))
        if (e.path().filename().string().starts_with(oldest.substr(0, 4)))
            (e.is_directory() ? turnFolders : turnFiles) += 1;
    EXPECT_EQ(turnFiles, 99u);
    EXPECT_EQ(turnFolders, 99u);
}

}  // namespace
}  // namespace velmora
