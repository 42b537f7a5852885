// Where the assembled application keeps its profile, and what a fresh start may empty: the embedded
// services have a folder of their own, and "--fresh" never reaches the hosted profile's sign-in,
// chats and memories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "app/PluginUpdateService.hpp"
#include "assembly/ProfileFolder.hpp"
#include "assembly/ProfileLock.hpp"
#include "chat/ToolLogger.hpp"
#include "conversation/ArtifactStore.hpp"
#include "conversation/ConversationStore.hpp"
#include "sim/VirtualClock.hpp"
#include "support/AppPaths.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME at a fresh folder for its lifetime.
class ScopedDataHome {
  public:
    ScopedDataHome() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~ScopedDataHome() {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;
    const fs::path& path() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
    std::optional<std::string> previous_;
};

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A hosted installation's user data, in the platform's support folder.
struct HostedProfile {
    explicit HostedProfile(const fs::path& dataHome) : folder(dataHome / "Velmora") {
        write(folder / "conversation.json", R"({"threads":[{"id":"t1","title":"Vocal chain"}]})");
        write(folder / "memories.json", R"([{"text":"likes a dry vocal"}])");
    }
    bool intact() const {
        return read(folder / "conversation.json") == R"({"threads":[{"id":"t1","title":"Vocal chain"}]})" &&
               read(folder / "memories.json") == R"([{"text":"likes a dry vocal"}])";
    }
    fs::path folder;
};

// Every file of a folder, with its contents, for comparing a folder before and after a run.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read(e.path());
    return out;
}

TEST(ProfileFolder, TheEmbeddedServicesKeepTheirOwnFolderAndAFreshStartEmptiesOnlyWhatTheyWroteThere) {
    ScopedDataHome home;
    HostedProfile hosted(home.path());
    const auto demo = home.path() / "Velmora-demo";
    auto start = [](bool fresh) {
        return [fresh](Application::Options& o) {
            ::unsetenv(AppPaths::kSupportDirEnv);  // as the program runs from the desktop entry
            o.fresh = fresh;
            o.signInDemoAccount = false;
        };
    };
    {
        testing::AssembledApplication first(start(false));
        EXPECT_EQ(AppPaths::supportDirectoryPath(), demo);
    }
    write(demo / "conversation.json", R"({"threads":[]})");
    write(demo / "artifacts" / "T1" / "a.png", "png");
    write(demo / "my-notes.txt", "keep me");

    testing::ScopedCapturingLog log;
    testing::AssembledApplication a(start(true));
    EXPECT_FALSE(fs::exists(demo / "conversation.json"));
    EXPECT_FALSE(fs::exists(demo / "artifacts" / "T1"));
    EXPECT_EQ(read(demo / "my-notes.txt"), "keep me");
    EXPECT_TRUE(log->contains("--fresh kept in " + demo.string()));
    EXPECT_TRUE(hosted.intact());
}

// A folder named on purpose is the profile, but the embedded services never run on one that is,
// holds or lies inside the hosted profile (they take a folder of their own for the run), and a fresh
// start never empties it; the hosted services are never started fresh.
TEST(ProfileFolder, TheDemoNeverRunsOnNorEmptiesTheHostedProfileWhateverFolderIsNamed) {
    struct Case {
        std::string name;
        Application::Services services;
        std::optional<std::string> named;  // under the data home
        bool demoLinksToHosted = false;
    };
    for (const auto& c :
         {Case{"the hosted profile named", Application::Services::embedded, "Velmora"},
          Case{"the folder above it named", Application::Services::embedded, ""},
          Case{"a folder inside it named", Application::Services::embedded, "Velmora/demo"},
          Case{"the demo folder links to it", Application::Services::embedded, std::nullopt, true},
          Case{"hosted services", Application::Services::hosted, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        ScopedDataHome home;
        HostedProfile hosted(home.path());
        if (c.demoLinksToHosted) fs::create_directory_symlink(hosted.folder, home.path() / "Velmora-demo");
        const auto before = filesIn(hosted.folder);
        {
            testing::AssembledApplication a([&](Application::Options& o) {
                ::unsetenv(AppPaths::kSupportDirEnv);
                if (c.named) o.supportFolder = home.path() / *c.named;
                o.services = c.services;
                o.fresh = true;
                o.signInDemoAccount = false;
            });
            if (c.services == Application::Services::embedded) {
                a.app->launch({"velmora", "--print-health", "--fresh"});
                // Not the hosted profile, nor anywhere under the data home that holds it.
                const auto used = fs::weakly_canonical(AppPaths::supportDirectoryPath()).string();
                EXPECT_NE(used.rfind(fs::weakly_canonical(home.path()).string(), 0), 0u) << used;
            }
        }
        EXPECT_TRUE(hosted.intact());
        auto after = filesIn(hosted.folder);
        after.erase(ProfileLock::kFileName);  // the hosted run's own lock
        EXPECT_EQ(after, before);
    }
}

// A fresh start leaves every folder that is not known to be the demo's own, and says why: a relative
// folder (a project folder the program was started in), a folder of the user's own, a relocated
// hosted profile, the demo folder as a link to a folder of the user's (even one that carries the
// demo's mark), and a profile whose lock is a link or a folder.
TEST(ProfileFolder, AFreshStartKeepsEveryFolderItCannotTellIsTheDemosOwn) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& home)> profile;  // prepares it; the folder to name
        std::string why;
        std::function<void(const fs::path& home)> check = {};
    };
    auto userFolder = [](const fs::path& folder) {
        write(folder / "main.c", "int main() { return 0; }");
        write(folder / "notes.txt", "mine");
        return folder;
    };
    // A folder of the user's that carries the demo's mark, as if a demo run had made it.
    auto marked = [&](const fs::path& folder) {
        write(folder / ProfileFolder::kMarkName, "");
        return userFolder(folder);
    };
    const std::vector<Case> cases = {
        {"a relative folder",
         [&](const fs::path& home) {
             userFolder(home / "project");
             fs::current_path(home / "project");
             return fs::path(".");
         },
         "a relative folder is never emptied"},
        {"a folder of the user's", [&](const fs::path& home) { return userFolder(home / "Documents"); },
         "it is not a folder that the demo created"},
        {"a relocated hosted profile",
         [&](const fs::path& home) {
             write(home / "elsewhere" / "auth.json", R"({"token":"t"})");
             write(home / "elsewhere" / "memories.json", "[]");
             return home / "elsewhere";
         },
         "it is not a folder that the demo created"},
        {"the demo folder links to the user's music",
         [&](const fs::path& home) {
             marked(home / "Music");
             fs::create_directory_symlink(home / "Music", home / "Velmora-demo");
             return home / "Velmora-demo";
         },
         "it is a link to another folder"},
        {"the lock is a dangling link",
         [&](const fs::path& home) {
             fs::create_symlink(home / "outside" / "made-by-the-lock",
                                marked(home / "demo") / ProfileLock::kFileName);
             return home / "demo";
         },
         "is a link, not the profile's own lock file",
         [](const fs::path& home) { EXPECT_FALSE(fs::exists(home / "outside")); }},
        {"the lock is a folder",
         [&](const fs::path& home) {
             fs::create_directories(marked(home / "demo") / ProfileLock::kFileName);
             return home / "demo";
         },
         "is not a regular file"},
    };
    const auto workingFolder = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDataHome home;
        const auto named = c.profile(home.path());
        const auto folder = named.is_absolute() ? named : fs::absolute(named);
        const auto before = filesIn(folder);
        {
            testing::ScopedCapturingLog log;
            testing::AssembledApplication a([&](Application::Options& o) {
                o.supportFolder = named;
                o.fresh = true;
                o.signInDemoAccount = false;
            });
            EXPECT_TRUE(log->contains("--fresh refused for " + named.string() + ": ")) << c.name;
            EXPECT_TRUE(log->contains(c.why)) << c.why;
        }
        fs::current_path(workingFolder);
        for (const auto& [name, text] : before) EXPECT_EQ(read(folder / name), text) << name;
        if (c.check) c.check(home.path());
    }
}

// Inside the demo's own folder, a link at a name the application writes is removed as a link at
// most, never followed: what it points to stays.
TEST(ProfileFolder, AFreshStartNeverFollowsALinkInsideTheProfile) {
    ScopedDataHome home;
    const auto demo = home.path() / "Velmora-demo";
    auto start = [](bool fresh) {
        return [fresh](Application::Options& o) {
            ::unsetenv(AppPaths::kSupportDirEnv);
            o.fresh = fresh;
            o.signInDemoAccount = false;
        };
    };
    { testing::AssembledApplication first(start(false)); }
    write(home.path() / "Pictures" / "holiday.png", "png");
    fs::remove_all(demo / "Captures");
    fs::create_directory_symlink(home.path() / "Pictures", demo / "Captures");
    { testing::AssembledApplication fresh(start(true)); }
    EXPECT_EQ(read(home.path() / "Pictures" / "holiday.png"), "png");
}

// A running application holds its profile: a second start with "--fresh" on the same folder (such as
// "--print-health --fresh" beside the open window) leaves its files alone and says why; once the
// first has gone, a fresh start empties the folder again.
TEST(ProfileFolder, AFreshStartLeavesAProfileThatARunningApplicationHolds) {
    testing::TempDir parent;
    const auto profile = parent.path() / "demo";  // made by the first run, as the demo's own
    auto sameProfile = [&](bool fresh) {
        return [&profile, fresh](Application::Options& o) {
            o.supportFolder = profile;
            o.fresh = fresh;
            o.signInDemoAccount = false;
        };
    };
    auto running = std::make_unique<testing::AssembledApplication>(sameProfile(false));
    const auto thread = running->graph().conversationStore().createThread("Midnight Drive").currentThreadID;
    write(profile / "artifacts" / "m1.json", R"({"text":"likes a dry vocal"})");
    write(profile / "my-notes.txt", "keep me");
    {
        testing::ScopedCapturingLog log;
        testing::AssembledApplication second(sameProfile(true));
        second.app->launch({"velmora", "--print-health", "--fresh"});
        EXPECT_TRUE(log->contains("--fresh refused for " + profile.string() +
                                  ": it is in use by another running Velmora"));
        EXPECT_NE(second.output.find("\"appName\": \"Velmora\""), std::string::npos) << second.output;
    }
    EXPECT_NE(read(profile / "conversation.json").find(thread), std::string::npos);
    EXPECT_EQ(read(profile / "artifacts" / "m1.json"), R"({"text":"likes a dry vocal"})");

    running.reset();
    testing::AssembledApplication afterwards(sameProfile(true));
    EXPECT_TRUE(fs::exists(profile / "my-notes.txt"));
    EXPECT_FALSE(fs::exists(profile / "conversation.json"));
    EXPECT_FALSE(fs::exists(profile / "artifacts" / "m1.json"));
}

// Every path of a folder, files and folders alike, with a file's contents.
std::map<std::string, std::string> everythingIn(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto name = fs::relative(e.path(), folder).string();
        out[name] = e.is_regular_file() ? read(e.path()) : std::string("<folder>");
    }
    return out;
}

// A run that does not hold the profile (a "--print-health" beside the running window) only reads
// it: the window's session, defaults, downloads and chats stay exactly as they were, even those a
// run that held the profile would renew, sweep or set aside.
TEST(ProfileFolder, ARunWithoutTheLockOnlyReadsTheProfile) {
    testing::TempDir parent;
    const auto profile = parent.path() / "demo";
    write(profile / "auth.json",
          R"({"supabase_access_token":"e30.e30.x","supabase_refresh_token":"refresh-of-the-window"})");
    write(profile / "defaults.json", "{\n  \"Velmora.window.frame\": \"10 10 800 600\"\n}\n");
    write(profile / "updates" / ".download-0f2c", "half a package");
    write(profile / "updates" / "Velmora-Plugin-1.4.0.pkg", "a package of another key");
    write(profile / "updates" / "Velmora-Plugin-1.4.0.pkg.sig", "its signature");
    write(profile / "conversation.json", R"({"threads": [{"id": )");  // cut short mid-write
    ProfileLock window(profile);                                      // the running window's hold
    ASSERT_TRUE(window.held());
    const auto before = everythingIn(profile);
    {
        testing::AssembledApplication second([&](Application::Options& o) {
            o.supportFolder = profile;
            o.defaults = nullptr;  // the profile's own defaults file, as the program has it
            o.signInDemoAccount = false;
        });
        second.app->launch({"velmora", "--print-health"});
        EXPECT_NE(second.output.find("\"appName\": \"Velmora\""), std::string::npos) << second.output;
        // The version check has answered and the updater has seen it.
        ASSERT_TRUE(
            second.runUntil([&] { return second.graph().versionCheckService().snapshot().has_value(); }));
        second.runUntil([] { return false; }, 500);
        second.graph().conversationStore().conversationState(std::nullopt);
    }
    EXPECT_EQ(everythingIn(profile), before);
}

// A fresh start never empties a folder named through "..": after a link, ".." leads out of the
// link's target, not back to where the path seems to go.
TEST(ProfileFolder, AFreshStartRefusesAPathThatClimbsBackThroughALink) {
    ScopedDataHome home;
    // A folder of the user's that looks like a demo profile, reached as <link>/../Documents.
    const auto documents = home.path() / "deep" / "Documents";
    write(documents / ProfileFolder::kMarkName, "");
    write(documents / "downloads" / "song.wav", "RIFF");
    write(documents / "conversation.json", R"({"threads":[]})");
    fs::create_directories(home.path() / "deep" / "inner");
    fs::create_directories(home.path() / "shallow");
    fs::create_directory_symlink(home.path() / "deep" / "inner", home.path() / "shallow" / "l");
    const auto named = home.path() / "shallow" / "l" / ".." / "Documents";
    const auto before = filesIn(documents);
    {
        testing::ScopedCapturingLog log;
        testing::AssembledApplication a([&](Application::Options& o) {
            o.supportFolder = named;
            o.fresh = true;
            o.signInDemoAccount = false;
        });
        EXPECT_TRUE(log->contains("--fresh refused for " + named.string() + ": ")) << "no refusal";
    }
    for (const auto& [name, text] : before) EXPECT_EQ(read(documents / name), text) << name;
}

// The demo folder swapped for a link to a folder of the user's once this run has opened it (the
// moment another process could do it): the mark, the lock and a fresh start's removals all land in
// the folder this run opened, and the user's folder is left exactly as it was.
TEST(ProfileFolder, AFolderSwappedForALinkOnceOpenedIsNeverTheOneMarkedOrEmptied) {
    struct Case {
        const char* what;
        bool earlierRun;  // the demo folder exists, marked, with an earlier run's files
        bool fresh;
    };
    for (const auto& c : {Case{"made by this run", false, false}, Case{"a fresh start", true, true}}) {
        ScopedDataHome home;
        testing::ScopedSupportDir support;  // the run's choice of folder is undone afterwards
        const auto demo = home.path() / "demo";
        const auto opened = home.path() / "opened";  // where the opened folder goes
        const auto user = home.path() / "music";
        write(user / "downloads" / "song.wav", "RIFF");
        write(user / "artifacts" / "a", "a");
        write(user / "Captures" / "c", "c");
        write(user / "conversation.json", R"({"threads":[]})");
        if (c.earlierRun) {
            write(demo / ProfileFolder::kMarkName, "");
            write(demo / "downloads" / "old.wav", "RIFF");
            write(demo / "conversation.json", R"({"threads":[]})");
        }
        const auto before = everythingIn(user);
        {
            ProfileFolder folder(true, demo, c.fresh, {.made = {}, .opened = [&] {
                                                           fs::rename(demo, opened);
                                                           fs::create_directory_symlink(user, demo);
                                                       }});
            EXPECT_TRUE(folder.lock().held()) << c.what;
        }
        EXPECT_EQ(everythingIn(user), before) << c.what;
        ASSERT_TRUE(fs::is_symlink(demo)) << c.what;
        // What was done, was done in the folder that was opened.
        EXPECT_TRUE(fs::is_regular_file(opened / ProfileFolder::kMarkName)) << c.what;
        EXPECT_FALSE(fs::exists(opened / "downloads")) << c.what;
        EXPECT_FALSE(fs::exists(opened / "conversation.json")) << c.what;
    }
}

// The demo folder's parent swapped between this run making the folder and opening it (the moment
// another process could do it): the parent named through a link that is flipped to a folder whose
// demo profile is the user's, the made folder replaced by a folder of the user's, or something put
// into it. Only the folder this run made, holding nothing but its lock, is ever marked, and the
// user's files stay exactly as they were.
TEST(ProfileFolder, AFolderSwappedBetweenBeingMadeAndOpenedIsNeverTheOneMarkedOrEmptied) {
    struct Case {
        const char* what;
        // Run at the moment between making and opening; `made` is the folder this run made.
        std::function<void(const fs::path& home, const fs::path& made)> swap;
        fs::path marked;  // under the home: the folder that carries the mark afterwards (empty: none)
    };
    auto usersFiles = [](const fs::path& folder) {
        write(folder / "conversation.json", R"({"threads":[{"id":"t1","title":"Vocal chain"}]})");
        write(folder / "downloads" / "song.wav", "RIFF");
        write(folder / "artifacts" / "t1" / "a.png", "png");
    };
    const std::vector<Case> cases = {
        {"the parent's link flipped to another parent",
         [](const fs::path& home, const fs::path&) {
             fs::remove(home / "data");
             fs::create_directory_symlink(home / "full", home / "data");
         },
         "empty/Velmora-demo"},
        {"the made folder replaced by the user's",
         [&](const fs::path& home, const fs::path& made) {
             fs::rename(made, home / "set-aside");
             fs::rename(home / "full" / "Velmora-demo", made);
         },
         ""},
        {"the user's files moved into the made folder",
         [&](const fs::path& home, const fs::path& made) {
             fs::rename(home / "full" / "Velmora-demo" / "conversation.json", made / "conversation.json");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDataHome home;
        testing::ScopedSupportDir support;  // the run's choice of folder is undone afterwards
        fs::create_directories(home.path() / "empty");
        usersFiles(home.path() / "full" / "Velmora-demo");
        fs::create_directory_symlink(home.path() / "empty", home.path() / "data");
        const auto named = home.path() / "data" / "Velmora-demo";
        const auto users = everythingIn(home.path() / "full" / "Velmora-demo");
        {
            testing::ScopedCapturingLog log;
            ProfileFolder folder(
                true, named, true,
                {.made = [&] { c.swap(home.path(), home.path() / "empty" / "Velmora-demo"); }, .opened = {}});
            EXPECT_TRUE(folder.lock().held());
        }
        // Whatever the swap left where, the user's files are all there, unchanged.
        std::map<std::string, std::string> after;
        for (const auto& where :
             {home.path() / "full" / "Velmora-demo", home.path() / "empty" / "Velmora-demo"})
            if (fs::exists(where))
                for (auto& [name, text] : everythingIn(where))
                    if (name != ProfileLock::kFileName && name != ProfileFolder::kMarkName)
                        after[name] = text;
        EXPECT_EQ(after, users);
        EXPECT_FALSE(fs::exists(home.path() / "full" / "Velmora-demo" / ProfileFolder::kMarkName));
        EXPECT_FALSE(fs::exists(home.path() / "set-aside" / ProfileFolder::kMarkName));
        if (c.marked.empty()) {
            EXPECT_FALSE(fs::exists(home.path() / "empty" / "Velmora-demo" / ProfileFolder::kMarkName));
        } else {
            EXPECT_TRUE(fs::is_regular_file(home.path() / c.marked / ProfileFolder::kMarkName));
        }
    }
}

// Points XDG_CONFIG_HOME at a fresh folder for its lifetime.
class ScopedConfigHome {
  public:
    ScopedConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (previous_)
            ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;
    const fs::path& path() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
    std::optional<std::string> previous_;
};

// The hosted services keep their settings outside their profile folder: a hosted run that does not
// hold the profile (a "--print-health" beside the hosted window) leaves them as they are, while a
// run that holds it writes them as it always did.
TEST(ProfileFolder, AHostedRunWithoutTheLockWritesNoSetting) {
    ScopedDataHome home;
    ScopedConfigHome config;
    HostedProfile hosted(home.path());
    write(config.path() / "Velmora" / "defaults.json",
          "{\n  \"Velmora.window.frame\": \"10 10 800 600\"\n}\n");
    auto run = [] {
        testing::AssembledApplication a([](Application::Options& o) {
            ::unsetenv(AppPaths::kSupportDirEnv);
            o.services = Application::Services::hosted;
            o.defaults = nullptr;  // the settings file, as the program has it
            o.signInDemoAccount = false;
        });
        a.app->launch({"velmora", "--hosted", "--print-health"});
        EXPECT_NE(a.output.find("\"appName\": \"Velmora\""), std::string::npos) << a.output;
        a.runUntil([] { return false; }, 500);
    };
    const auto settings = everythingIn(config.path());
    {
        ProfileLock window(hosted.folder);  // the running hosted window's hold
        ASSERT_TRUE(window.held());
        const auto profile = everythingIn(hosted.folder);
        run();
        EXPECT_EQ(everythingIn(hosted.folder), profile);
    }
    EXPECT_EQ(everythingIn(config.path()), settings);
    run();  // holding the profile, it writes its settings
    EXPECT_NE(everythingIn(config.path()), settings);
}

// A run that cannot take its profile's lock only reads the profile, whatever kept it from the lock,
// and a write refused says what that was.
TEST(ProfileFolder, AWriteRefusedWithoutTheLockSaysWhyTheLockWasNotTaken) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ProfileLock>(const fs::path& profile)> prepare;
        std::function<std::string(const fs::path& lock)> why;  // the lock file's path given
    };
    const std::vector<Case> cases = {
        {"a running Velmora holds it", [](const fs::path& p) { return std::make_unique<ProfileLock>(p); },
         [](const fs::path&) { return std::string("another Velmora holds its profile"); }},
        {"the lock is a link",
         [](const fs::path& p) {
             fs::create_symlink(p / "elsewhere", p / ProfileLock::kFileName);
             return nullptr;
         },
         [](const fs::path& lock) {
             return "the lock of its profile could not be taken (" + lock.string() +
                    " is a link, not the profile's own lock file)";
         }},
        {"the lock is a folder",
         [](const fs::path& p) {
             fs::create_directories(p / ProfileLock::kFileName);
             return nullptr;
         },
         [](const fs::path& lock) {
             return "the lock of its profile could not be taken (" + lock.string() +
                    " is not a regular file)";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir parent;
        const auto profile = parent.path() / "demo";
        fs::create_directories(profile);
        const auto other = c.prepare(profile);
        const auto before = everythingIn(profile);
        testing::AssembledApplication a([&](Application::Options& o) {
            o.supportFolder = profile;
            o.signInDemoAccount = false;
        });
        auto& store = a.graph().conversationStore();
        store.createThread("Midnight Drive");
        const auto failure = store.saveFailure();
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(" is only read by this run: "), std::string::npos) << *failure;
        EXPECT_TRUE(failure->ends_with(c.why(profile / ProfileLock::kFileName))) << *failure;
        EXPECT_EQ(everythingIn(profile), before);
    }
}

// Once the profile is locked, a folder above it is swapped for a link to a tree that holds another
// profile of the user's. The run's sweeps of its own folders (orphaned chat images, old tool logs,
// old plug-in packages) still remove only in the folder it holds: nothing of the other tree goes.
TEST(ProfileFolder, SweepsAfterTheLockRemoveOnlyInTheHeldFolderWhateverItsPathNamesNow) {
    // Fills one profile with what each sweep would remove there.
    auto fill = [](const fs::path& profile) {
        write(profile / "artifacts" / "GONE" / "img.png", "png");
        for (int i = 0; i < 102; ++i)
            write(profile / "tool-logs" /
                      ("2020-01-01T00-0" + std::to_string(i / 60) + "-" + (i % 60 < 10 ? "0" : "") +
                       std::to_string(i % 60) + "Z.json"),
                  "{}");
        write(profile / "updates" / "Velmora-Plugin-0.9.0.pkg", "old");
    };
    for (const int levelsUp : {1, 2}) {
        SCOPED_TRACE(levelsUp == 1 ? "the parent swapped" : "the grandparent swapped");
        ScopedDataHome home;
        testing::ScopedSupportDir support;  // the run's choice of folder is undone afterwards
        const auto swapped = home.path() / "data";
        const fs::path below = levelsUp == 1 ? fs::path("Velmora-demo") : fs::path("inner") / "Velmora-demo";
        const auto profile = swapped / below;
        const auto other = home.path() / "other";  // the user's other tree, with a profile of its own
        fill(profile);
        fill(other / below);
        const auto before = everythingIn(other);
        {
            ProfileFolder folder(true, profile, false);
            ASSERT_TRUE(folder.lock().held());
            fs::rename(swapped, home.path() / "held");
            fs::create_directory_symlink(other, swapped);

            ArtifactStore::pruneOrphanedArtifacts({});
            sim::VirtualClock clock;
            {
                ToolLogger logger(AppPaths::appSupportDirectory("tool-logs"), clock);
                logger.beginTurn("m", std::nullopt);
                logger.endTurn(0, std::nullopt);
                logger.flush();
            }
            const auto updates = AppPaths::appSupportDirectory("updates");
            PluginUpdateService::pruneOldPackages(updates, updates / "Velmora-Plugin-1.0.0.pkg");
        }
        // Every file of the other tree is still there as it was (the turn's own log files are
        // written there by path).
        const auto after = everythingIn(other);
        for (const auto& [name, content] : before) {
            auto found = after.find(name);
            ASSERT_NE(found, after.end()) << name;
            EXPECT_EQ(found->second, content) << name;
        }
        // The sweeps went to the held folder, but for the chat images: the live threads were named
        // where the path now leads, so they say nothing of the held folder's images.
        const auto held = home.path() / "held" / below;
        EXPECT_TRUE(fs::exists(held / "artifacts" / "GONE" / "img.png"));
        EXPECT_FALSE(fs::exists(held / "tool-logs" / "2020-01-01T00-00-00Z.json"));
        EXPECT_FALSE(fs::exists(held / "updates" / "Velmora-Plugin-0.9.0.pkg"));
    }
}

// Once the profile is locked, its parent is swapped for a link to another tree while the launch reads
// the live chats, and put back before the chat images are pruned. What was read there says nothing of
// the held profile's chats: none of its images goes for it. A chat kept only in a copy set aside
// counts when that copy is the held profile's own, whatever the other tree holds. Without a swap the
// held profile's chats, those of its copies set aside included, keep their images and the orphan goes.
TEST(ProfileFolder, TheLaunchPruneTakesItsLiveChatsOnlyFromTheHeldProfile) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& held, const fs::path& other, const std::string& live)> fill;
        bool pruned;   // the read shows the held profile's chats, so its orphan goes
        bool swapped;  // the parent is a link to the other tree while the chats are read
    };
    const std::vector<Case> cases = {
        {"the profile as it is",
         [](const fs::path&, const fs::path& other, const std::string&) { fs::create_directories(other); },
         true, false},
        {"no chat file there",
         [](const fs::path&, const fs::path& other, const std::string&) { fs::create_directories(other); },
         false, true},
        {"another chat file there",
         [](const fs::path& held, const fs::path& other, const std::string& live) {
             auto text = read(held / "conversation.json");
             for (auto at = text.find(live); at != std::string::npos; at = text.find(live, at))
                 text.replace(at, live.size(), "OTHER");
             write(other / "conversation.json", text);
         },
         false, true},
        {"the held chat file itself, but no copy set aside",
         [](const fs::path& held, const fs::path& other, const std::string&) {
             fs::create_directories(other);
             fs::create_hard_link(held / "conversation.json", other / "conversation.json");
         },
         true, true},
    };
    const std::vector<AgentToolOutputPayload::ImageAttachment> image = {
        {"c", "data:image/png;base64,aGVsbG8="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDataHome home;
        testing::ScopedSupportDir support;  // the run's choice of folder is undone afterwards
        const auto parent = home.path() / "data";
        const auto profile = parent / "Velmora-demo";
        const auto otherTree = home.path() / "other";
        ProfileFolder folder(true, profile, false);
        ASSERT_TRUE(folder.lock().held());
        sim::VirtualClock clock;
        ConversationStore store(clock);
        const auto live = store.createThread("Midnight Drive").currentThreadID;
        write(profile / "conversation.json.corrupt-20260101T000000Z.bak",
              R"({"threads":[{"threadID":"KEPT"}]})");
        for (const auto& thread : {live, std::string("KEPT"), std::string("GONE")})
            ASSERT_EQ(ArtifactStore::save(image, thread, "c1").size(), 1u);
        c.fill(profile, otherTree / "Velmora-demo", live);
        const auto before = everythingIn(otherTree);

        if (c.swapped) {
            fs::rename(parent, home.path() / "held");
            fs::create_directory_symlink(otherTree, parent);
        }
        const auto ids = store.allThreadIDs();
        if (c.swapped) {
            fs::remove(parent);
            fs::rename(home.path() / "held", parent);
        }
        if (ids) ArtifactStore::pruneOrphanedArtifacts(*ids);

        for (const auto& thread : {live, std::string("KEPT")})
            EXPECT_TRUE(fs::exists(profile / "artifacts" / thread / "c1-0.png")) << thread;
        EXPECT_EQ(fs::exists(profile / "artifacts" / "GONE"), !c.pruned);
        EXPECT_EQ(everythingIn(otherTree), before);
    }
}

}  // namespace
}  // namespace velmora
