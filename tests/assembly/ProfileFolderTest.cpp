// Where the assembled application keeps its profile, and what a fresh start may empty: the embedded
// services have a folder of their own, and "--fresh" never reaches the hosted profile's sign-in,
// chats and memories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "AssembledApplication.hpp"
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

TEST(ProfileFolder, TheEmbeddedServicesKeepTheirOwnFolderAndAFreshStartEmptiesOnlyThat) {
    ScopedDataHome home;
    HostedProfile hosted(home.path());
    write(home.path() / "Velmora-demo" / "conversation.json", R"({"threads":[]})");

    testing::AssembledApplication a([](Application::Options& o) {
        ::unsetenv(AppPaths::kSupportDirEnv);  // as the program runs from the desktop entry
        o.fresh = true;
    });
    EXPECT_EQ(AppPaths::supportDirectoryPath(), home.path() / "Velmora-demo");
    EXPECT_FALSE(fs::exists(home.path() / "Velmora-demo" / "conversation.json"));
    EXPECT_TRUE(hosted.intact());
}

// A folder named on purpose is the profile, but a fresh start refuses to empty one that is, or holds,
// the hosted profile; the hosted services are never started fresh.
TEST(ProfileFolder, AFreshStartNeverEmptiesTheHostedProfileWhateverFolderIsNamed) {
    struct Case {
        std::string name;
        Application::Services services;
        std::optional<std::string> named;  // under the data home
    };
    for (const auto& c : {Case{"the hosted profile named", Application::Services::embedded, "Velmora"},
                          Case{"the folder above it named", Application::Services::embedded, ""},
                          Case{"hosted services", Application::Services::hosted, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        ScopedDataHome home;
        HostedProfile hosted(home.path());
        testing::AssembledApplication a([&](Application::Options& o) {
            ::unsetenv(AppPaths::kSupportDirEnv);
            if (c.named) o.supportFolder = home.path() / *c.named;
            o.services = c.services;
            o.fresh = true;
            o.signInDemoAccount = false;
        });
        EXPECT_TRUE(hosted.intact());
    }
}

// A running application holds its profile: a second start with "--fresh" on the same folder (such as
// "--print-health --fresh" beside the open window) leaves its files alone and says why; once the
// first has gone, a fresh start empties the folder again.
TEST(ProfileFolder, AFreshStartLeavesAProfileThatARunningApplicationHolds) {
    testing::TempDir profile;
    auto sameProfile = [&](bool fresh) {
        return [&profile, fresh](Application::Options& o) {
            o.supportFolder = profile.path();
            o.fresh = fresh;
            o.signInDemoAccount = false;
        };
    };
    auto running = std::make_unique<testing::AssembledApplication>(sameProfile(false));
    const auto thread = running->graph().conversationStore().createThread("Midnight Drive").currentThreadID;
    write(profile.path() / "memories" / "m1.json", R"({"text":"likes a dry vocal"})");
    {
        testing::ScopedCapturingLog log;
        testing::AssembledApplication second(sameProfile(true));
        second.app->launch({"velmora", "--print-health", "--fresh"});
        EXPECT_TRUE(log->contains("--fresh refused for " + profile.path().string() +
                                  ": it is in use by another running Velmora"));
        EXPECT_NE(second.output.find("\"appName\": \"Velmora\""), std::string::npos) << second.output;
    }
    EXPECT_NE(read(profile.path() / "conversation.json").find(thread), std::string::npos);
    EXPECT_EQ(read(profile.path() / "memories" / "m1.json"), R"({"text":"likes a dry vocal"})");

    running.reset();
    testing::AssembledApplication afterwards(sameProfile(true));
    EXPECT_FALSE(fs::exists(profile.path() / "conversation.json"));
    EXPECT_FALSE(fs::exists(profile.path() / "memories"));
}

}  // namespace
}  // namespace velmora
