// The chat view model on the simulated workstation: project detection and the threads it shows,
// live analysis, the capture chip's rows, song data per project, thread titles, and the banners
// and offers around the chat.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "QuickRenderHarness.hpp"
#include "adapters/Cld2LanguageRecognizer.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "base/AtomicFile.hpp"
#include "base/Time.hpp"
#include "conversation/ArtifactStore.hpp"
#include "logic/LogicInspector.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/SimWorld.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/FileWritesFail.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/ComposerFileReader.hpp"
#include "ui/InputShield.hpp"
#include "ui/TrackAnalysisTable.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Answers every chat request with a title reply, or with a transport failure, or throws.
class TitleBackend final : public HttpClient {
  public:
    HttpResult send(const HttpRequest& request) override {
        ++requests;
        lastBody = request.body;
        if (thrown) std::rethrow_exception(thrown);
        if (fail) return HttpError{HttpErrorCode::NotConnectedToInternet, "offline"};
        nlohmann::json reply{{"output", {{{"content", {{{"text", title}}}}}}}};
        return HttpResponse{200, reply.dump()};
    }
    std::string title = "Punchier drums";
    bool fail = false;
    std::exception_ptr thrown;  // what sending throws, when set
    std::atomic<int> requests{0};
    std::string lastBody;
};

ConversationEntry entry(std::string timestamp, ConversationRole role, std::string content) {
    ConversationEntry e;
    e.timestamp = std::move(timestamp);
    e.role = role;
    e.content = std::move(content);
    return e;
}

struct ChatViewModelTest : ::testing::Test {
    explicit ChatViewModelTest(sim::Scenario scenario = sim::ScenarioBuilder()
                                                            .project("Midnight Drive")
                                                            .track("Drums")
                                                            .folder("Low End",
                                                                    [](auto& f) { f.track("Bass"); })
                                                            .track("Vox")
                                                            .build())
        : world(std::move(scenario)),
          inspector(testing::logicServices(world)),
          conversations(world.clock),
          projectData(world.clock),
          backend("http://127.0.0.1:9/api/chat", "http://127.0.0.1:9/api/audio", http),
          table(world.clock) {
        defaults.set("Velmora.Onboarding.setupCompletedAt", Timestamp::format(world.clock.wallNow()));
        backend.setProviders({[]() -> std::optional<std::string> { return "token"; },
                              []() -> std::optional<std::string> { return std::nullopt; },
                              [] { return std::map<std::string, std::string>{}; }});
    }

    std::unique_ptr<ChatViewModel> makeModel() {
        ChatViewModel::Services services{world.main, world.clock, world.desktop,       world.ax,
                                         defaults,   inspector,   conversations,       projectData,
                                         backend,    recognizer,  &world.notifications};
        services.setSongSectionsStore = [this](const std::vector<SongSection>& s) {
            if (sectionsCopyFails && sectionsCopyFails(s))
                throw std::runtime_error("the graph refused the sections");
            graphSections = s;
        };
        services.setTrackDescriptionsStore = [this](const std::map<std::string, std::string>& d) {
            graphDescriptions = d;
        };
        services.dismissPassiveCapture = [this] { ++graphCaptureDismissals; };
        services.installOnStereoOut = [this] {
            ++installs;
            if (installError) std::rethrow_exception(installError);
            if (failAfterInstall) testing::failNthAllocationOnThisThread(failAfterInstall);
            return installResult;
        };
        services.inputShield = shield;
        services.runInBackground = runInBackground;
        services.runAttachmentJob = runAttachmentJob;
        services.arrangeSideBySide = [this] { ++arrangements; };
        services.activateApplication = [this] { ++activations; };
        return std::make_unique<ChatViewModel>(std::move(services));
    }

    // Renames the open project; the next detection after the throttle sees it.
    void openProject(const std::string& name) {
        world.logic.project().name = name;
        world.logic.refresh();
        world.clock.advance(3100ms);
    }

    void report(const std::string& instanceID, const std::string& track) {
        TrackAnalysisState state;
        state.id = instanceID;
        state.trackName = track;
        state.reportedName = track;
        state.lastUpdateTime = world.clock.now();
        table.update(instanceID, state);
    }

    static std::vector<std::string> ids(const std::vector<ConversationSummary>& threads) {
        std::vector<std::string> result;
        for (const auto& t : threads) result.push_back(t.threadID);
        return result;
    }

    testing::ScopedSupportDir support;
    sim::SimWorld world;
    LogicInspector inspector;
    MemoryDefaults defaults;
    ConversationStore conversations;
    ProjectDataStore projectData;
    TitleBackend http;
    BackendChatService backend;
    Cld2LanguageRecognizer recognizer;
    TrackAnalysisTable table;
    std::vector<SongSection> graphSections;
    // Whether copying these sections to the graph throws.
    std::function<bool(const std::vector<SongSection>&)> sectionsCopyFails;
    std::map<std::string, std::string> graphDescriptions;
    int graphCaptureDismissals = 0;
    int installs = 0;
    int arrangements = 0;
    int activations = 0;
    LogicInspector::InstallOnMasterResult installResult{true, "Velmora is on your Stereo Out.", false};
    // The worker's allocation, counted from the install's return, that fails (0: none).
    std::size_t failAfterInstall = 0;
    std::exception_ptr installError;
    InputShield* shield = nullptr;
    std::function<void(std::function<void()>)> runInBackground;
    std::function<void(std::function<void()>)> runAttachmentJob;
};

// Holds the dropped images' jobs until the test runs them, in order, on a thread of their own.
struct HeldAttachmentJobs {
    std::vector<std::function<void()>> jobs;
    std::function<void(std::function<void()>)> lane() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // `failNth`: the allocation of that number on that thread fails (0: none).
    void runOffTheWindowsThread(std::size_t failNth = 0) {
        auto taken = std::move(jobs);
        jobs.clear();
        std::thread([&] {
            testing::failNthAllocationOnThisThread(failNth);
            // As the application's lane does, a throw ends its job only.
            for (auto& job : taken) {
                try {
                    job();
                } catch (...) {
                }
            }
            testing::failNthAllocationOnThisThread(0);
        }).join();
    }
};

TEST(ChatViewModelTitles, ProjectWindowTitlesNameTheirProject) {
    struct Case {
        std::string title;
        std::optional<std::string> project;
        bool otherKindOfWindow;
    };
    const std::vector<Case> cases{
        {"My Song.logicx - Mixer", "My Song", false},
        {"My Song - Tracks", "My Song", false},
        {"A - B - Tracks", "A - B", false},
        {"  Spaced  - Piano Roll  ", "Spaced", false},
        {"My Song - Plug-in", std::nullopt, true},
        {"Compressor - Audio 1", std::nullopt, true},
        {"Untitled", std::nullopt, false},
        {"Logic Pro - Main Window", std::nullopt, false},
        {".logicx - Tracks", std::nullopt, false},
        {"Song - tracks", std::nullopt, true},  // the kind is matched exactly
    };
    for (const auto& c : cases) {
        bool other = false;
        EXPECT_EQ(ChatViewModel::projectNameFromWindowTitle(c.title, &other), c.project) << c.title;
        EXPECT_EQ(other, c.otherKindOfWindow) << c.title;
    }
    EXPECT_EQ(ChatViewModel::projectWindowSuffixes().size(), 20u);
}

TEST_F(ChatViewModelTest, SwitchingTheOpenProjectSwitchesTheThreadsAndSongDataShown) {
    auto a1 = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    conversations.append(ConversationRole::user, "Make the drums punchier please", a1);
    world.clock.advance(1s);
    auto b1 = conversations.createThread(std::string("Second Song")).currentThreadID;
    world.clock.advance(1s);
    auto b2 = conversations.createThread(std::string("Second Song")).currentThreadID;
    world.clock.advance(1s);
    StoredProjectData second;
    second.sections = {{"Verse", 1, 8, 2}, {"Chorus", 9, 16, 4}};
    second.trackDescriptions = {{"Bass", "Round sub bass"}, {"Pad", ""}};
    second.songStartBar = 1;
    second.songEndBar = 64;
    projectData.save("Second Song", second);

    auto model = makeModel();
    EXPECT_EQ(model->detectedProjectName(), "Midnight Drive");  // detected while being made
    model->loadConversations();
    EXPECT_EQ(model->navigation(), NavigationState::projectPage("Midnight Drive"));
    EXPECT_EQ(ids(model->threadsForProject(model->currentProjectName())), std::vector<std::string>{a1});
    EXPECT_EQ(model->projectNames(), (std::vector<std::string>{"Midnight Drive", "Second Song"}));
    model->setTrackDescriptions({{"Drums", "Tight kit"}});

    // A switch within 3 s of the last detection waits for the next call after the throttle.
    world.logic.project().name = "Second Song";
    world.logic.refresh();
    model->detectLogicProject();
    EXPECT_EQ(model->detectedProjectName(), "Midnight Drive");

    world.clock.advance(3100ms);
    model->detectLogicProject();
    EXPECT_EQ(model->detectedProjectName(), "Second Song");
    EXPECT_EQ(model->navigation(), NavigationState::projectPage("Second Song"));
    EXPECT_EQ(ids(model->threadsForProject(model->currentProjectName())), (std::vector<std::string>{b2, b1}));
    // The threads themselves and the current thread are untouched by the switch.
    EXPECT_EQ(model->threads().size(), 3u);
    ASSERT_EQ(model->songSections().size(), 2u);
    EXPECT_EQ(model->songSections()[1].name, "Chorus");
    EXPECT_EQ(model->trackDescriptions(), (std::map<std::string, std::string>{{"Bass", "Round sub bass"}}));
    EXPECT_EQ(graphDescriptions, model->trackDescriptions());
    EXPECT_EQ(graphSections, model->songSections());
    EXPECT_EQ(model->songEndBar(), 64);
    // The first project's data stayed with it.
    EXPECT_EQ(projectData.load("Midnight Drive")->trackDescriptions.at("Drums"), "Tight kit");
    EXPECT_EQ(*projectData.load("Second Song"), second);  // loading wrote nothing

    // While a thread's chat is open, a switch keeps it open, about the thread's own project.
    model->setNavigation(NavigationState::chat(a1));
    openProject("Third Song");
    model->detectLogicProject();
    EXPECT_EQ(model->detectedProjectName(), "Third Song");
    EXPECT_EQ(model->navigation(), NavigationState::chat(a1));
    EXPECT_EQ(model->currentProjectName(), "Midnight Drive");
    EXPECT_TRUE(model->songSections().empty());
}

// A project switch whose emptying or loading of the song data throws keeps saving suspended for the
// new project (the fields hold the old project's data or half the new one's, which a save would write
// over the stored data), and the next detection empties and loads again, after which edits save.
TEST_F(ChatViewModelTest, ASwitchWhoseSongDataFailsToLoadSavesNothingUntilTheNextDetectionLoadsIt) {
    StoredProjectData second;
    second.sections = {{"Verse", 1, 8, 2}, {"Chorus", 9, 16, 4}};
    second.trackDescriptions = {{"Bass", "Round sub bass"}};
    second.songStartBar = 1;
    second.songEndBar = 64;
    struct Case {
        const char* what;
        bool failsWhileEmptying;  // else: while the stored sections are put in place
        std::string logLine;
    };
    const Case cases[] = {
        {"emptying", true,
         "[detectLogicProject] emptying the song data failed: the graph refused the sections"},
        {"loading", false, "[loadProjectData] loading the song data failed: the graph refused the sections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedCapturingLog log;
        projectData.save("Second Song", second);
        world.logic.project().name = "Midnight Drive";
        world.logic.refresh();
        world.clock.advance(3100ms);
        auto model = makeModel();
        model->setSongSections({SongSection::fromStored({"Intro", 1, 4, 0})});
        model->setTrackDescriptions({{"Drums", "Tight kit"}});
        const auto first = *projectData.load("Midnight Drive");

        sectionsCopyFails = [&](const std::vector<SongSection>& sections) {
            return sections.empty() == c.failsWhileEmptying;
        };
        openProject("Second Song");
        model->detectLogicProject();
        EXPECT_EQ(model->detectedProjectName(), "Second Song");
        EXPECT_TRUE(model->isLoadingProjectData());
        EXPECT_TRUE(log->contains(c.logLine));
        // Edits now change the fields and write nothing, to either project.
        model->setSongStartBar(5);
        model->setTrackDescriptions({{"Drums", "Loose kit"}});
        EXPECT_EQ(*projectData.load("Second Song"), second);
        EXPECT_EQ(*projectData.load("Midnight Drive"), first);

        // Before the throttle has passed nothing is tried; after it, the next detection puts the data
        // in place.
        sectionsCopyFails = nullptr;
        model->detectLogicProject();
        EXPECT_TRUE(model->isLoadingProjectData());
        world.clock.advance(3100ms);
        model->detectLogicProject();
        EXPECT_FALSE(model->isLoadingProjectData());
        ASSERT_EQ(model->songSections().size(), 2u);
        EXPECT_EQ(model->songSections()[0].name, "Verse");
        EXPECT_EQ(graphSections, model->songSections());
        EXPECT_EQ(model->trackDescriptions(), second.trackDescriptions);
        EXPECT_EQ(model->songStartBar(), 1);
        EXPECT_EQ(model->songEndBar(), 64);
        EXPECT_EQ(*projectData.load("Second Song"), second);  // loading wrote nothing

        model->setSongEndBar(60);
        auto saved = projectData.load("Second Song");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->songEndBar, 60);
        EXPECT_EQ(saved->sections, second.sections);
        EXPECT_EQ(*projectData.load("Midnight Drive"), first);
    }
}

TEST_F(ChatViewModelTest, WindowsOfOtherKindsAreIgnoredWithALogLine) {
    testing::ScopedCapturingLog log;
    world.logic.state().mainWindowTitle = "Compressor - Audio 1";
    world.logic.refresh();
    auto model = makeModel();
    EXPECT_FALSE(model->detectedProjectName());
    EXPECT_TRUE(log->contains(
        "[detectLogicProject] ignoring focused window 'Compressor - Audio 1' (not a project window)"));

    world.logic.state().mainWindowTitle = "Midnight Drive.logicx - Mixer";
    world.logic.refresh();
    world.clock.advance(3100ms);
    model->detectLogicProject();
    EXPECT_EQ(model->detectedProjectName(), "Midnight Drive");
}

TEST_F(ChatViewModelTest, LiveAnalysisFollowsTheCompanionInstancesAndHidesTheMissingBanner) {
    auto model = makeModel();
    EXPECT_FALSE(model->pluginDetected());
    world.clock.advance(8100ms);
    world.main.drain();
    EXPECT_TRUE(model->showPluginMissingBanner());  // no instance reported within 8 s

    model->updateTrackAnalysis(table.live());  // nothing live yet
    EXPECT_TRUE(model->showPluginMissingBanner());
    EXPECT_FALSE(model->pluginDetected());

    report("inst-1", "Drums");
    report("inst-2", "Bass");
    model->updateTrackAnalysis(table.live());
    EXPECT_TRUE(model->pluginDetected());
    EXPECT_FALSE(model->showPluginMissingBanner());
    EXPECT_EQ(model->liveInstanceCount(), 2);
    EXPECT_EQ(model->trackAnalysisMap().at("inst-2").trackName, "Bass");

    // One instance falls silent: 30 s later only the other is live.
    world.clock.advance(20s);
    report("inst-1", "Drums renamed");
    world.clock.advance(15s);
    model->updateTrackAnalysis(table.live());
    ASSERT_EQ(model->liveInstanceCount(), 1);
    EXPECT_EQ(model->trackAnalysisMap().at("inst-1").trackName, "Drums renamed");

    world.clock.advance(60s);
    model->updateTrackAnalysis(table.live());
    EXPECT_EQ(model->liveInstanceCount(), 0);
    EXPECT_TRUE(model->pluginDetected());  // never goes back
}

// A reading that changed under the same time stamp still replaces the one shown (and the one the next
// message's snapshot is made from).
TEST_F(ChatViewModelTest, ANewReadingReplacesTheOldOneAlsoUnderTheSameTimeStamp) {
    auto model = makeModel();
    TrackAnalysisState state;
    state.id = "inst-1";
    state.trackName = state.reportedName = "Lead Vox";
    state.lastUpdateTime = world.clock.now();
    state.analysis = AudioAnalysisSummary{};
    state.analysis->rmsDbfs = -20;
    model->updateTrackAnalysis({{"inst-1", state}});
    int changes = 0;
    QObject::connect(model.get(), &ChatViewModel::trackAnalysisChanged, [&] { ++changes; });
    state.analysis->rmsDbfs = -9;
    model->updateTrackAnalysis({{"inst-1", state}});
    ASSERT_TRUE(model->trackAnalysisMap().at("inst-1").analysis);
    EXPECT_EQ(model->trackAnalysisMap().at("inst-1").analysis->rmsDbfs, -9);
    EXPECT_EQ(changes, 1);
    model->updateTrackAnalysis({{"inst-1", state}});
    EXPECT_EQ(changes, 1) << "the same reading again changes nothing";
}

TEST_F(ChatViewModelTest, AnInstanceReportingEarlyKeepsTheBannerAwayAndAClosedBannerStaysClosed) {
    auto early = makeModel();
    report("inst-1", "Drums");
    world.clock.advance(2s);
    early->updateTrackAnalysis(table.live());
    world.clock.advance(10s);
    world.main.drain();
    EXPECT_FALSE(early->showPluginMissingBanner());

    // Logic not running does not hold the check back; the view decides with `logicRunning`.
    world.logic.quit();
    auto late = makeModel();
    EXPECT_FALSE(late->logicRunning());
    world.clock.advance(8100ms);
    world.main.drain();
    EXPECT_TRUE(late->showPluginMissingBanner());
    late->dismissPluginMissingBanner();
    EXPECT_FALSE(late->showPluginMissingBanner());
    EXPECT_TRUE(late->pluginBannerDismissed());
}

TEST_F(ChatViewModelTest, LogicRunningFollowsLaunchAndQuit) {
    auto model = makeModel();
    EXPECT_TRUE(model->logicRunning());
    world.logic.quit();
    EXPECT_FALSE(model->logicRunning());
    world.logic.launch();
    EXPECT_TRUE(model->logicRunning());

    // Another application under Logic's name counts as Logic.
    world.logic.quit();
    world.addApplication("Logic Pro", "com.example.not-logic");
    EXPECT_TRUE(model->logicRunning());
}

TEST_F(ChatViewModelTest, ANewThreadGetsItsTitleFromTheFirstMessage) {
    auto model = makeModel();
    model->loadConversations();
    auto thread = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    conversations.append(ConversationRole::user, "The drums sound flat, can you help?", thread);
    conversations.append(ConversationRole::assistant, "Let me listen first.", thread);
    model->switchConversation(thread);
    auto before = model->currentThreadTitle();

    model->generateTitle(thread, "The drums sound flat, can you help?", "Let me listen first.");
    EXPECT_EQ(http.requests, 1);
    EXPECT_NE(
        http.lastBody.find("User: The drums sound flat, can you help?\\nAssistant: Let me listen first."),
        std::string::npos);
    EXPECT_EQ(model->currentThreadTitle(), before);  // the reply comes back queued
    world.main.drain();
    EXPECT_EQ(model->currentThreadTitle(), "Punchier drums");
    EXPECT_EQ(model->threads().front().title, "Punchier drums");
    EXPECT_EQ(conversations.conversationState(thread).currentThreadTitle, "Punchier drums");

    // A title that arrives after the user moved on updates the list, not the open thread's title.
    world.clock.advance(1s);
    auto other = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    model->switchConversation(other);
    auto otherTitle = model->currentThreadTitle();
    http.title = "Vocal space";
    model->generateTitle(thread, "Give the vocal room", "Sure.");
    world.main.drain();
    EXPECT_EQ(model->currentThreadTitle(), otherTitle);
    bool listed = false;
    for (const auto& t : model->threads())
        listed = listed || (t.threadID == thread && t.title == "Vocal space");
    EXPECT_TRUE(listed);

    // A failed request keeps the title the thread has.
    http.fail = true;
    model->switchConversation(thread);
    model->generateTitle(thread, "Anything", "Anything");
    world.main.drain();
    EXPECT_EQ(model->currentThreadTitle(), "Vocal space");
}

// A title that arrives while memory runs out at any allocation of its showing: the chat list keeps
// every stored chat (the store's stand-in for a state it could not read lists none), and the next
// title is shown.
TEST_F(ChatViewModelTest, ATitleArrivingShortOfMemoryNeverEmptiesTheChatList) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    auto model = makeModel();
    const auto thread = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    conversations.createThread(std::string("Old Song"));
    model->loadConversations();
    model->switchConversation(thread);
    ASSERT_EQ(model->threads().size(), 2u);
    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        model->generateTitle(thread, "The drums sound flat", "Let me listen.");
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        // As the application's executor does, a job that throws ends itself only.
        runContained("test", "a queued job failed", [&] { world.main.drain(); });
        testing::failNthAllocationOnThisThread(0);
        world.main.drain();
        EXPECT_EQ(model->threads().size(), 2u);
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    EXPECT_GT(n, 1u);
    http.title = "Vocal space";
    model->generateTitle(thread, "Give the vocal room", "Sure.");
    world.main.drain();
    EXPECT_EQ(model->currentThreadTitle(), "Vocal space");
}

TEST_F(ChatViewModelTest, DeletingTheOpenThreadShowsItsProjectPageAndCancelDeletesNothing) {
    auto model = makeModel();
    auto other = conversations.createThread(std::string("Old Song")).currentThreadID;
    world.clock.advance(1s);
    auto open = conversations.createThread(std::string("Old Song")).currentThreadID;
    model->loadConversations();
    model->switchConversation(open);
    model->setNavigation(NavigationState::chat(open));

    std::string asked;
    model->confirmDelete = [&](const std::string& message, const std::string& informative) {
        asked = message + " / " + informative;
        return false;
    };
    model->requestDeleteThread(QString::fromStdString(open));
    EXPECT_EQ(asked, "Delete \"" + model->currentThreadTitle() + "\"? / This can't be undone.");
    EXPECT_EQ(model->threads().size(), 2u);

    model->confirmDelete = [](const std::string&, const std::string&) { return true; };
    model->requestDeleteThread(QString::fromStdString(open));
    EXPECT_EQ(ids(model->threads()), std::vector<std::string>{other});
    EXPECT_EQ(model->navigation(), NavigationState::projectPage("Old Song"));
}

// A chat whose removal could not be saved is back with the next start, so its images stay with it;
// once the removal is saved they go.
TEST_F(ChatViewModelTest, AChatWhoseDeleteIsNotSavedKeepsItsImages) {
    auto model = makeModel();
    auto other = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    world.clock.advance(1s);
    auto chat = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    const auto refs =
        ArtifactStore::save({{"Spectrogram \u2014 Bass", "data:image/png;base64,aGVsbG8="}}, chat, "c1");
    ASSERT_EQ(refs.size(), 1u);
    const std::filesystem::path image = refs[0].path;
    model->loadConversations();
    model->confirmDelete = [](const std::string&, const std::string&) { return true; };
    {
        testing::FileWritesFail noWrites;
        model->requestDeleteThread(QString::fromStdString(chat));
    }
    EXPECT_EQ(ids(model->threads()), std::vector<std::string>{other});
    EXPECT_TRUE(model->statusMessage().starts_with(ChatViewModel::kCannotSave)) << model->statusMessage();
    EXPECT_EQ(readWholeFile(image), "hello");

    // The next start finds the chat, and the launch's clean-up keeps its images.
    ConversationStore restarted(world.clock);
    const auto live = restarted.allThreadIDs();
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->contains(chat));
    ArtifactStore::pruneOrphanedArtifacts(*live);
    EXPECT_EQ(readWholeFile(image), "hello");

    model->loadConversations();
    model->requestDeleteThread(QString::fromStdString(chat));
    EXPECT_EQ(ids(model->threads()), std::vector<std::string>{other});
    EXPECT_FALSE(std::filesystem::exists(image.parent_path()));
}

// A folder where the chats' file belongs: the user reads that chats cannot be saved, and no action
// claims to have saved anything; the folder stays.
TEST_F(ChatViewModelTest, WhenChatsCannotBeSavedTheStatusSaysSoAndNothingClaimsSaved) {
    std::filesystem::create_directories(conversations.fileURL() / "kept");
    auto model = makeModel();
    model->loadConversations();
    EXPECT_TRUE(model->statusMessage().starts_with(ChatViewModel::kCannotSave)) << model->statusMessage();
    model->saveSongBrief("Warm indie ballad");
    EXPECT_TRUE(model->statusMessage().starts_with(ChatViewModel::kCannotSave)) << model->statusMessage();
    EXPECT_TRUE(std::filesystem::is_directory(conversations.fileURL() / "kept"));
    // Texts that claim nothing about the chats' file are shown as they are: a turn's progress, a
    // tool's outcome, an error.
    for (const std::string text : {"Thinking...", "Done: Set Volume", "Error: no reply"}) {
        model->setStatusMessage(text);
        EXPECT_EQ(model->statusMessage(), text);
    }
    // Those that follow a write of the chats give way to the failure.
    for (const std::string text :
         {"Saved.", "Cleared.", "Ready.", "Attached image.", "Removed attached image."}) {
        model->setStatusMessage(text);
        EXPECT_TRUE(model->statusMessage().starts_with(ChatViewModel::kCannotSave)) << text;
    }

    // Once the file can be written again, the status no longer says so.
    std::filesystem::remove_all(conversations.fileURL());
    model->loadConversations();
    EXPECT_FALSE(model->statusMessage().starts_with(ChatViewModel::kCannotSave)) << model->statusMessage();
}

// Dropped images are saved and queued off the window's thread, in the order they came and on the
// thread shown when each came; as each lands the count goes up (for the thread shown) and then the
// status line tells. A thread shown again while images are on their way counts each of them once.
TEST_F(ChatViewModelTest, DroppedImagesAreQueuedOffTheWindowsThreadOnTheThreadShownWhenDropped) {
    HeldAttachmentJobs held;
    runAttachmentJob = held.lane();
    auto model = makeModel();
    const auto first = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    const auto second = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    model->switchConversation(second);
    model->acceptDroppedImage(std::string_view("two"), "png");
    model->switchConversation(first);
    model->acceptDroppedImage(std::string_view("one"), "jpg");
    model->switchConversation(second);
    model->acceptDroppedImage(std::string_view("three"), "png");
    ASSERT_EQ(held.jobs.size(), 3u);
    EXPECT_TRUE(conversations.pendingCaptures(first).empty());
    EXPECT_TRUE(conversations.pendingCaptures(second).empty());
    EXPECT_EQ(model->pendingCaptureCount(), 0);
    EXPECT_EQ(model->imagesOnTheirWay(), 3u);

    held.runOffTheWindowsThread();
    const auto bytesOf = [](const std::vector<CaptureMetadata>& queue) {
        std::vector<std::string> out;
        for (const auto& capture : queue)
            out.push_back(readWholeFile(capture.filePath.value_or("")).value_or("?"));
        return out;
    };
    EXPECT_EQ(bytesOf(conversations.pendingCaptures(second)), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(bytesOf(conversations.pendingCaptures(first)), (std::vector<std::string>{"one"}));
    const auto queued = conversations.pendingCaptures(first).front();
    EXPECT_EQ(queued.mode, CaptureMode::display);
    EXPECT_TRUE(queued.logicContext.logicIsRunning);  // the snapshot taken for the image

    // Shown again after the store took the images but before the window heard of them: the store's
    // images on their way are not counted twice.
    model->switchConversation(second);
    EXPECT_EQ(model->pendingCaptureCount(), 0);
    model->setStatusMessage("Ready.");
    std::vector<std::string> seen;
    QObject::connect(model.get(), &ChatViewModel::pendingCaptureCountChanged, [&] {
        seen.push_back("count " + std::to_string(model->pendingCaptureCount()) + " with " +
                       model->statusMessage());
    });
    QObject::connect(model.get(), &ChatViewModel::statusMessageChanged,
                     [&] { seen.push_back("status " + model->statusMessage()); });
    world.main.drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"count 1 with Ready.", "status Attached image.",
                                              "count 2 with Attached image."}));
    EXPECT_EQ(model->pendingCaptureCount(), 2);
    EXPECT_EQ(model->imagesOnTheirWay(), 0u);
    model->switchConversation(first);
    EXPECT_EQ(model->pendingCaptureCount(), 1);
}

// Removing the attached images takes those dropped on the chat before the press, still being
// saved or not; with none of this chat's images on their way it acts at once.
TEST_F(ChatViewModelTest, RemovingTheAttachedImagesTakesThoseStillBeingSaved) {
    HeldAttachmentJobs held;
    runAttachmentJob = held.lane();
    auto model = makeModel();
    const auto first = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    const auto second = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    model->switchConversation(first);
    model->acceptDroppedImage(std::string_view("one"), "png");
    model->clearPendingCaptures();
    EXPECT_NE(model->statusMessage(), "Removed attached image.");
    held.runOffTheWindowsThread();
    world.main.drain();
    EXPECT_TRUE(conversations.pendingCaptures(first).empty());
    EXPECT_EQ(model->pendingCaptureCount(), 0);
    EXPECT_EQ(model->statusMessage(), "Removed attached image.");

    // An image on its way to the first chat holds up no removal in the second.
    conversations.appendPendingCapture(CaptureMetadata{}, second);
    model->acceptDroppedImage(std::string_view("two"), "png");
    model->switchConversation(second);
    EXPECT_EQ(model->pendingCaptureCount(), 1);
    model->setStatusMessage("Ready.");
    model->clearPendingCaptures();
    EXPECT_EQ(model->statusMessage(), "Removed attached image.");
    EXPECT_TRUE(conversations.pendingCaptures(second).empty());
    EXPECT_EQ(model->pendingCaptureCount(), 0);
    held.runOffTheWindowsThread();
    world.main.drain();
    EXPECT_EQ(conversations.pendingCaptures(first).size(), 1u);
}

// Memory running out at any step of saving dropped images or of handing them back to the window
// still lands every image, as attached or as a failed drop, and a removal pressed behind them still
// happens.
TEST_F(ChatViewModelTest, MemoryRunningOutWhileImagesAreSavedStillLandsEveryImage) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "allocations cannot be made to fail here";
    HeldAttachmentJobs held;
    runAttachmentJob = held.lane();
    auto model = makeModel();
    const auto thread = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    model->switchConversation(thread);
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        model->acceptDroppedImage(std::string_view("one"), "png");
        model->acceptDroppedImage(std::string_view("two"), "png");
        model->clearPendingCaptures();
        const std::size_t failedBefore = testing::nthAllocationsFailed();
        held.runOffTheWindowsThread(n);
        world.main.drain();
        EXPECT_EQ(model->imagesOnTheirWay(), 0u);
        EXPECT_EQ(model->statusMessage(), "Removed attached image.");
        EXPECT_TRUE(conversations.pendingCaptures(thread).empty());
        EXPECT_EQ(model->pendingCaptureCount(), 0);
        model->setStatusMessage("Ready.");
        if (testing::nthAllocationsFailed() == failedBefore || n > 400 || HasFailure()) break;
    }
}

// An image the composer refused for its size is told in the status line as a failed drop.
TEST_F(ChatViewModelTest, AnImageOverTheLimitIsToldAsAFailedDrop) {
    auto model = makeModel();
    model->reportDropFailure(ComposerFileReader::tooLargeReason());
    EXPECT_EQ(model->statusMessage(), "Drop failed: the file is larger than the limit of 32 MB.");
    EXPECT_EQ(model->pendingCaptureCount(), 0);
}

TEST_F(ChatViewModelTest, AStateAppliedWhileATurnRunsBringsOnlyTheSongBrief) {
    auto model = makeModel();
    auto thread = conversations.createThread(std::string("Midnight Drive")).currentThreadID;
    conversations.append(ConversationRole::user, "Hello there, how are you", thread);
    model->loadConversations();
    model->switchConversation(thread);

    // A running turn: busy, its message sent and one tool call under way.
    model->setIsBusy(true);
    model->transcript().appendEntry(
        entry("2026-01-01T00:00:01.000Z", ConversationRole::user, "Tame the bass"));
    ToolCallInfo call;
    call.id = "call-1";
    call.toolName = "set_track_volume";
    model->transcript().appendToolCall(call, world.clock.now());
    ASSERT_TRUE(model->isTurnRunning());
    const auto rowsBefore = model->transcript().transcriptItems().size();

    // A tool stores a song brief; the shell applies the stored state.
    auto stored = conversations.updateSongBrief(std::string("Dark synthwave, 96 BPM"), thread);
    model->applyState(stored);
    EXPECT_EQ(model->songBrief(), "Dark synthwave, 96 BPM");
    EXPECT_EQ(model->entries().size(), 2u);
    EXPECT_EQ(model->transcript().transcriptItems().size(), rowsBefore);
    ASSERT_EQ(model->transcript().currentTurnToolGroups().size(), 1u);
    EXPECT_TRUE(model->isBusy());

    // Once the reply is in and being revealed, a stored state applies whole and ends the reveal.
    model->reveal().begin("Done: the bass sits lower now.");
    EXPECT_FALSE(model->isTurnRunning());
    model->applyState(conversations.conversationState(thread));
    EXPECT_EQ(model->entries().size(), 1u);
    EXPECT_TRUE(model->transcript().currentTurnToolGroups().empty());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->statusMessage(), "Ready.");
}

TEST_F(ChatViewModelTest, ApplyingAStateDuringARevealEndsItAndStopWorksByPhase) {
    auto model = makeModel();
    model->loadConversations();
    // Stop while nothing runs changes nothing.
    world.notifications.post(ChatViewModel::kCancelNotification);
    world.main.drain();
    EXPECT_EQ(model->statusMessage(), "Ready.");

    // Stop while the turn runs: the stopping text, still busy until the turn ends.
    model->setIsBusy(true);
    model->setChatLanguage(ChatLanguage::de);
    world.notifications.post(ChatViewModel::kCancelNotification);
    world.main.drain();
    EXPECT_TRUE(model->isStopping());
    EXPECT_NE(model->statusMessage(), "Ready.");
    model->setIsBusy(false);
    EXPECT_FALSE(model->isStopping());

    // Stop during a reveal ends it at once.
    model->setIsBusy(true);
    model->reveal().begin("A long reply that is revealed a few characters at a time");
    world.clock.advance(130ms);
    world.main.drain();
    ASSERT_TRUE(model->reveal().streamingText());
    world.notifications.post(ChatViewModel::kCancelNotification);
    world.main.drain();
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->reveal().streamingText());
    EXPECT_EQ(model->statusMessage(), "Ready.");

    // Applying a state during a reveal ends it too.
    model->setIsBusy(true);
    model->reveal().begin("Another reply");
    model->applyState(conversations.conversationState(std::nullopt));
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->reveal().revealing());
    EXPECT_EQ(model->statusMessage(), "Ready.");
}

TEST_F(ChatViewModelTest, CaptureRowsFollowLogicsTrackOrderWithFolderIndent) {
    auto model = makeModel();
    PassiveCaptureSegment segment;
    segment.startBar = 5;
    segment.endBar = 8;
    segment.tracks = {{"i-bass", "BASS", {}},
                      {"i-drums", "Drums", {}},
                      {"i-out", "Stereo Out", {}},
                      {"i-keys", "Keys", {}}};
    model->setPassiveCaptureLive(PassiveCaptureLiveState{5, 7, world.clock.now()});
    model->applyPassiveCapture(segment);
    EXPECT_FALSE(model->passiveCaptureLive());
    ASSERT_EQ(model->passiveCaptureRows().size(), 4u);
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& r : model->passiveCaptureRows()) rows.push_back({r.track.name, r.indent});
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{
                        {"Stereo Out", 0}, {"Drums", 0}, {"BASS", 1}, {"Keys", 0}}));

    // What the chip binds to.
    auto shown = model->passiveCaptureRowList();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[2].toMap()["track"].toMap()["name"].toString(), "BASS");
    EXPECT_EQ(shown[2].toMap()["indent"].toInt(), 1);
    EXPECT_EQ(model->passiveCaptureValue().toMap()["barRangeLabel"].toString(),
              QString::fromUtf8("bars 5–8"));
    EXPECT_FALSE(model->passiveCaptureLiveValue().isValid());

    // Dismissing leaves a live state as it is and tells the graph.
    model->setPassiveCaptureExpanded(true);
    model->setPassiveCaptureLive(PassiveCaptureLiveState{9, 9, world.clock.now()});
    const int dismissalsBefore = graphCaptureDismissals;
    model->dismissPassiveCapture();
    EXPECT_FALSE(model->passiveCapture());
    EXPECT_TRUE(model->passiveCaptureRows().empty());
    EXPECT_FALSE(model->passiveCaptureExpanded());
    EXPECT_TRUE(model->passiveCaptureLive());
    EXPECT_EQ(graphCaptureDismissals, dismissalsBefore + 1);

    // A project switch empties the layout cache.
    EXPECT_FALSE(model->trackLayoutCache().empty());
    openProject("Another Song");
    model->detectLogicProject();
    EXPECT_TRUE(model->trackLayoutCache().empty());
}

TEST_F(ChatViewModelTest, SongDataSavesMergedDescriptionsAndNothingWithoutAProject) {
    world.logic.state().mainWindowTitle = "Untitled";
    world.logic.refresh();
    auto model = makeModel();
    model->setSongStartBar(5);
    EXPECT_EQ(model->songStartBar(), 5);
    EXPECT_FALSE(projectData.load("Midnight Drive"));  // no project: nothing written

    StoredProjectData stored;
    stored.trackDescriptions = {{"Deleted Track", "Was a shaker"}, {"Vox", "Lead"}};
    projectData.save("Midnight Drive", stored);
    world.logic.state().mainWindowTitle = "";
    world.logic.refresh();
    world.clock.advance(3100ms);
    model->detectLogicProject();
    EXPECT_FALSE(model->songStartBar());  // the switch took the unsaved edit away

    model->setTrackDescriptions({{"Vox", "  "}, {"Bass", "Warm"}});
    auto file = projectData.load("Midnight Drive");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->trackDescriptions,
              (std::map<std::string, std::string>{{"Bass", "Warm"}, {"Deleted Track", "Was a shaker"}}));
    model->updateTrackDescription("Bass", "Warm and round");
    EXPECT_EQ(projectData.load("Midnight Drive")->trackDescriptions.at("Bass"), "Warm and round");
    EXPECT_EQ(graphDescriptions.at("Bass"), "Warm and round");
}

// A tool's description of a track is kept for the song the turn began in, whichever song the window
// shows when it lands; the song shown keeps its own.
TEST_F(ChatViewModelTest, ATurnsTrackDescriptionIsKeptForTheSongTheTurnBeganIn) {
    StoredProjectData first;
    first.sections = {{"Verse", 1, 8, 2}};
    first.trackDescriptions = {{"Vox", "Lead"}};
    first.songEndBar = 32;
    projectData.save("Midnight Drive", first);
    StoredProjectData second;
    second.trackDescriptions = {{"Keys", "Pads"}};
    projectData.save("Second Song", second);
    auto model = makeModel();
    ASSERT_EQ(model->detectedProjectName(), "Midnight Drive");

    // In the song the turn began in, the description is the window's as ever.
    model->setIsBusy(true);
    model->updateTrackDescription("Drums", "Tight kit");
    EXPECT_EQ(model->trackDescriptions().at("Drums"), "Tight kit");
    EXPECT_EQ(projectData.load("Midnight Drive")->trackDescriptions.at("Drums"), "Tight kit");
    model->setIsBusy(false);

    // The next turn begins; the user opens another song while it runs.
    model->setIsBusy(true);
    openProject("Second Song");
    model->detectLogicProject();
    ASSERT_EQ(model->detectedProjectName(), "Second Song");
    const auto shown = model->trackDescriptions();
    model->updateTrackDescription("Bass", "Round and low");
    model->updateTrackDescription("Vox", " ");
    EXPECT_EQ(model->trackDescriptions(), shown);
    EXPECT_EQ(graphDescriptions, shown);
    EXPECT_EQ(*projectData.load("Second Song"), second);
    auto kept = projectData.load("Midnight Drive");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->trackDescriptions,
              (std::map<std::string, std::string>{{"Bass", "Round and low"}, {"Drums", "Tight kit"}}));
    EXPECT_EQ(kept->sections, first.sections);
    EXPECT_EQ(kept->songEndBar, 32);
}

TEST_F(ChatViewModelTest, ADescriptionFromATurnBegunWithNoSongIsKeptNowhere) {
    world.logic.state().mainWindowTitle = "Untitled";
    world.logic.refresh();
    auto model = makeModel();
    ASSERT_FALSE(model->detectedProjectName());
    model->setIsBusy(true);
    world.logic.state().mainWindowTitle = "";
    openProject("Midnight Drive");
    model->detectLogicProject();
    ASSERT_EQ(model->detectedProjectName(), "Midnight Drive");
    testing::ScopedCapturingLog log;
    model->updateTrackDescription("Bass", "Round and low");
    EXPECT_TRUE(model->trackDescriptions().empty());
    EXPECT_FALSE(projectData.load("Midnight Drive"));
    EXPECT_TRUE(
        log->contains("[project-data] no song was detected when the turn began, so the description "
                      "of 'Bass' is not kept"));
}

TEST_F(ChatViewModelTest, TheLayoutIsOfferedOnceAfterSetup) {
    defaults.remove("Velmora.Onboarding.setupCompletedAt");
    auto first = makeModel();
    EXPECT_TRUE(first->needsOnboarding());
    EXPECT_FALSE(first->showLayoutOffer());  // not while setup is pending
    // The wizard stores its completion and the pending tutorial, then tells the model.
    defaults.set("Velmora.Onboarding.setupCompletedAt", Timestamp::format(world.clock.wallNow()));
    defaults.set(ChatViewModel::kHowItWorksPendingKey, true);
    first->onboardingDidFinish();
    EXPECT_TRUE(first->showHowItWorks());
    EXPECT_TRUE(first->howItWorksPaced());
    first->considerLayoutOffer();
    EXPECT_TRUE(first->showLayoutOffer());
    first->declineLayoutOffer();
    EXPECT_FALSE(first->showLayoutOffer());
    EXPECT_TRUE(defaults.boolean(ChatViewModel::kOfferShownKey));

    // A restart with setup done never offers it again.
    auto second = makeModel();
    EXPECT_FALSE(second->needsOnboarding());
    EXPECT_FALSE(second->showLayoutOffer());
    EXPECT_TRUE(second->showHowItWorks());  // still pending from setup

    // Finishing the tutorial marks the offer as made; reopening shows it unpaced.
    second->howItWorksDidFinish();
    EXPECT_FALSE(second->showHowItWorks());
    EXPECT_FALSE(defaults.boolean(ChatViewModel::kHowItWorksPendingKey));
    second->reopenHowItWorks();
    EXPECT_TRUE(second->showHowItWorks());
    EXPECT_FALSE(second->howItWorksPaced());
}

TEST_F(ChatViewModelTest, AcceptingTheOfferStoresBothKeysAndArrangesTheWindows) {
    auto model = makeModel();
    EXPECT_TRUE(model->showLayoutOffer());  // Logic runs, setup is done, nothing chosen yet
    model->acceptLayoutOffer();
    EXPECT_FALSE(model->showLayoutOffer());
    EXPECT_TRUE(defaults.boolean(ChatViewModel::kOfferShownKey));
    EXPECT_TRUE(defaults.boolean(ChatViewModel::kSideBySideOnLaunchKey));
    EXPECT_EQ(arrangements, 1);
}

TEST_F(ChatViewModelTest, TheStereoOutInstallRunsOnceAndClosesTheBannerAfterSuccess) {
    auto model = makeModel();
    world.clock.advance(8100ms);
    world.main.drain();
    ASSERT_TRUE(model->showPluginMissingBanner());

    // A failure keeps the banner with its message.
    installResult = {false, "Logic's Stereo Out could not be found.", false};
    model->installPluginOnStereoOut();
    EXPECT_TRUE(model->pluginInstallInProgress());
    model->installPluginOnStereoOut();  // pressed again while it runs
    world.main.drain();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(model->pluginInstallInProgress());
    EXPECT_EQ(model->pluginInstallMessage(), "Logic's Stereo Out could not be found.");
    EXPECT_EQ(activations, 1);
    world.clock.advance(5s);
    world.main.drain();
    EXPECT_TRUE(model->showPluginMissingBanner());

    // Success: the banner goes 4 s later.
    installResult = {true, "Velmora is on your Stereo Out.", false};
    model->installPluginOnStereoOut();
    world.main.drain();
    EXPECT_EQ(installs, 2);
    world.clock.advance(3900ms);
    world.main.drain();
    EXPECT_TRUE(model->showPluginMissingBanner());
    world.clock.advance(200ms);
    world.main.drain();
    EXPECT_FALSE(model->showPluginMissingBanner());
    EXPECT_TRUE(model->pluginBannerDismissed());
}

// The install runs off the main thread under the input shield; one that throws ends like one that
// failed, with the error's text, and the shield comes down all the same.
TEST_F(ChatViewModelTest, AnInstallThatThrowsEndsLikeAFailedOneAndLowersTheShield) {
    InputShield inputShield{{world.main, world.desktop, world.ax, world.desktop, world.desktop, world.desktop,
                             world.notifications}};
    std::vector<bool> shieldChanges;
    inputShield.onRaisedChanged = [&](bool raised) { shieldChanges.push_back(raised); };
    shield = &inputShield;
    runInBackground = [](std::function<void()> job) { std::thread(std::move(job)).join(); };
    auto model = makeModel();
    world.clock.advance(8100ms);
    world.main.drain();
    ASSERT_TRUE(model->showPluginMissingBanner());
    testing::ScopedCapturingLog log;

    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "Velmora ran out of memory."},
        {std::make_exception_ptr(std::runtime_error("Logic stopped answering")), "Logic stopped answering"},
    };
    int pressed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        installError = c.error;
        shieldChanges.clear();
        model->installPluginOnStereoOut();
        world.main.drain();
        EXPECT_EQ(installs, ++pressed);
        EXPECT_FALSE(model->pluginInstallInProgress());
        EXPECT_EQ(model->pluginInstallMessage(), c.message);
        EXPECT_EQ(shieldChanges, (std::vector<bool>{true, false}));
        EXPECT_FALSE(inputShield.isRaised());
        EXPECT_TRUE(world.desktop.openOverlays().empty());
        // The banner keeps its message: no close is scheduled for a failure.
        world.clock.advance(5s);
        world.main.drain();
        EXPECT_TRUE(model->showPluginMissingBanner());
    }
    EXPECT_TRUE(
        log->contains("[installPluginOnStereoOut] adding Velmora to the Stereo Out failed: Logic "
                      "stopped answering"));

    // The button works again: a later install that succeeds closes the banner.
    installError = nullptr;
    model->installPluginOnStereoOut();
    world.main.drain();
    EXPECT_EQ(installs, pressed + 1);
    EXPECT_EQ(model->pluginInstallMessage(), "Velmora is on your Stereo Out.");
    world.clock.advance(4100ms);
    world.main.drain();
    EXPECT_FALSE(model->showPluginMissingBanner());
}

// The song names, the chat mode and the live capture, read as the views' bindings read them with
// memory running out at each of their allocations: nothing is thrown into the binding, and the
// answer is the one given last.
TEST_F(ChatViewModelTest, ReadsShortOfMemoryAnswerWhatTheyAnsweredLast) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    auto model = makeModel();
    model->applyState(conversations.createThread(std::string("Midnight Drive")));
    model->setPassiveCaptureLive(PassiveCaptureLiveState{3, 5, {}});
    const auto sweep = [](auto read) {
        const auto answered = read();
        std::size_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE(n);
            const auto failedBefore = testing::nthAllocationsFailed();
            decltype(read()) answer;
            testing::failNthAllocationOnThisThread(n);
            EXPECT_NO_THROW(answer = read());
            testing::failNthAllocationOnThisThread(0);
            EXPECT_EQ(answer, answered);
            if (testing::nthAllocationsFailed() == failedBefore) break;
        }
        EXPECT_GT(n, 1u);
        return answered;
    };
    EXPECT_EQ(sweep([&] { return model->projectNamesList(); }), QStringList{"Midnight Drive"});
    EXPECT_EQ(sweep([&] { return model->chatModeValue(); }), "full");
    const auto live = sweep([&] { return model->passiveCaptureLiveValue(); }).toMap();
    EXPECT_EQ(live.value("startBar").toInt(), 3);
    EXPECT_EQ(live.value("currentBar").toInt(), 5);
}

// Memory that runs out on the worker once the install returned, at each allocation in turn: the
// install still ends (its result or the memory text) and the button works again.
TEST_F(ChatViewModelTest, AnInstallWhoseEndRunsOutOfMemoryOnItsWorkerStillEnds) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    // As the application's lane does, a throw out of a job is logged, not raised.
    runInBackground = [](std::function<void()> job) {
        std::thread([&job] { runContained("test", "a background job failed", job); }).join();
    };
    installResult = {false, "Logic's Stereo Out could not be found.", false};
    auto model = makeModel();
    testing::ScopedCapturingLog log;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const auto failedBefore = testing::nthAllocationsFailed();
        const int before = installs;
        failAfterInstall = n;
        model->installPluginOnStereoOut();
        failAfterInstall = 0;
        world.main.drain();
        EXPECT_EQ(installs, before + 1);
        EXPECT_FALSE(model->pluginInstallInProgress());
        const auto message = model->pluginInstallMessage().value_or("-");
        EXPECT_TRUE(message == installResult.message || message == "Velmora ran out of memory.") << message;
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ASSERT_LT(n, 200u);
    }
}

// The turn's tools and the install both drive Logic, never at once: a press while a turn runs shows
// the install under way (the banner keeps its button, reading "Adding…") and starts it when the turn
// ends, by its reply starting to show or by the busy state ending without one.
TEST_F(ChatViewModelTest, AnInstallPressedDuringATurnIsUnderWayAtOnceAndStartsWhenTheTurnEnds) {
    auto model = makeModel();
    world.clock.advance(8100ms);
    world.main.drain();
    ASSERT_TRUE(model->showPluginMissingBanner());
    installResult = {false, "Logic's Stereo Out could not be found.", false};
    for (const bool replyShows : {true, false}) {
        SCOPED_TRACE(replyShows);
        const int before = installs;
        model->setIsBusy(true);
        model->installPluginOnStereoOut();
        model->installPluginOnStereoOut();  // pressed again: still one install
        world.main.drain();
        EXPECT_EQ(installs, before);
        EXPECT_TRUE(model->pluginInstallInProgress());
        EXPECT_FALSE(model->pluginInstallMessage());
        if (replyShows)
            model->reveal().begin("All set.");
        else
            model->setIsBusy(false);
        world.main.drain();
        EXPECT_EQ(installs, before + 1);
        EXPECT_FALSE(model->pluginInstallInProgress());
        EXPECT_EQ(model->pluginInstallMessage(), "Logic's Stereo Out could not be found.");
        model->reveal().finish();
        model->setIsBusy(false);
        world.main.drain();
        EXPECT_EQ(installs, before + 1);
    }
    // A press during the reveal that follows a reply starts at once: the reveal drives nothing.
    model->setIsBusy(true);
    model->reveal().begin("All set.");
    model->installPluginOnStereoOut();
    world.main.drain();
    EXPECT_EQ(installs, 3);
    model->reveal().finish();
}

TEST_F(ChatViewModelTest, ASecondSuccessWithTheSameMessageDoesNotPutOffTheFirstClose) {
    auto model = makeModel();
    world.clock.advance(8100ms);
    world.main.drain();
    ASSERT_TRUE(model->showPluginMissingBanner());
    installResult = {true, "Velmora is on your Stereo Out.", false};
    model->installPluginOnStereoOut();
    world.main.drain();
    world.clock.advance(2s);
    world.main.drain();
    model->installPluginOnStereoOut();
    world.main.drain();
    EXPECT_EQ(installs, 2);
    EXPECT_TRUE(model->showPluginMissingBanner());
    // 4 s after the first success its message still stands: the banner goes then.
    world.clock.advance(2100ms);
    world.main.drain();
    EXPECT_FALSE(model->showPluginMissingBanner());
}

TEST_F(ChatViewModelTest, QuickRepliesFollowTheNewestExchange) {
    auto model = makeModel();
    auto assistant = entry("t2", ConversationRole::assistant, "Try one of these");
    assistant.options = std::vector<ResponseOption>{{"Yes", "", std::nullopt}};
    TreatmentPlan plan;
    plan.state = "proposed";
    assistant.plan = plan;
    auto tool = entry("t3", ConversationRole::toolCall, "");
    model->transcript().applyEntries({entry("t1", ConversationRole::user, "Hi"), assistant, tool});
    EXPECT_EQ(model->latestOptions().size(), 1u);  // a later tool entry does not hide them
    EXPECT_TRUE(model->isAwaitingPlanAnswer(assistant));
    model->setIsBusy(true);
    EXPECT_TRUE(model->latestOptions().empty());
    EXPECT_FALSE(model->isAwaitingPlanAnswer(assistant));
    model->setIsBusy(false);
    model->dismissLatestOptions();
    EXPECT_TRUE(model->latestOptions().empty());
    model->transcript().applyEntries(
        {entry("t1", ConversationRole::user, "Hi"), assistant, entry("t4", ConversationRole::user, "No")});
    EXPECT_FALSE(model->isAwaitingPlanAnswer(assistant));
    EXPECT_TRUE(model->latestOptions().empty());
}

TEST_F(ChatViewModelTest, TheTranscriptViewShowsTheModelsRowsAndAsksItForPlans) {
    auto model = makeModel();
    auto assistant = entry("2026-01-01T00:00:02.000Z", ConversationRole::assistant, "Here is **the plan**");
    TreatmentPlan plan;
    plan.title = "Clear the low end";
    plan.state = "proposed";
    TreatmentPlan::Move move;
    move.plugin = "Channel EQ";
    move.slot = 1;
    move.change = "Bass: high-pass at 35 Hz";
    move.why = "Rumble";
    move.status = "planned";
    plan.moves.push_back(move);
    assistant.plan = plan;
    model->transcript().applyEntries(
        {entry("2026-01-01T00:00:01.000Z", ConversationRole::user, "Clean up the low end"), assistant});

    const QString rowId = QString::fromStdString(model->transcript().transcriptItems().back().id());
    const QVariantMap shown = model->planFor(rowId).toMap();
    EXPECT_EQ(shown.value("title").toString(), "Clear the low end");
    EXPECT_EQ(shown.value("moves").toList().size(), 1);
    EXPECT_TRUE(model->isAwaitingPlanAnswer(rowId));
    EXPECT_TRUE(model->planFor("no such row").isNull());
    QStringList reported;
    QObject::connect(model.get(), &ChatViewModel::reportRequested,
                     [&](const QString& id) { reported << id; });
    model->reportMessage(rowId);
    EXPECT_EQ(reported, QStringList{rowId});

    testing::QuickRenderHarness harness;
    ASSERT_TRUE(
        harness.load("TranscriptView", {{"viewModel", QVariant::fromValue<QObject*>(model.get())}}, 720, 700))
        << harness.errors().toStdString();
    harness.writeScreenshot("chat-transcript-real-model");
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().toStdString();
    auto* list = qvariant_cast<QObject*>(harness.root()->property("list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 2);
}

TEST_F(ChatViewModelTest, AReportedReplyGoesToTheBackendAndARefusalKeepsItsSheetOpen) {
    auto model = makeModel();
    model->transcript().applyEntries(
        {entry("2026-01-01T00:00:01.000Z", ConversationRole::user, "Clean up the low end"),
         entry("2026-01-01T00:00:02.000Z", ConversationRole::assistant, "I cut 250 Hz on the bass.")});
    const auto& rows = model->transcript().transcriptItems();
    auto& reports = model->problemReports();
    model->reportMessage(QString::fromStdString(rows.front().id()));  // the user's own message
    EXPECT_FALSE(reports.isReporting());
    model->reportMessage(QString::fromStdString(rows.back().id()));
    EXPECT_EQ(reports.reportingSnippet(), "I cut 250 Hz on the bass.");

    http.fail = true;
    reports.submitReport("It cut the wrong track", false);
    world.main.drain();
    EXPECT_EQ(reports.sendStateName(), "failed");
    EXPECT_TRUE(reports.isReporting());
    EXPECT_FALSE(reports.reportSentConfirmation());
    // A send that throws (memory ran out while the request was made) fails the same way.
    http.fail = false;
    http.thrown = std::make_exception_ptr(std::bad_alloc());
    reports.submitReport("It cut the wrong track", false);
    world.main.drain();
    EXPECT_EQ(reports.sendStateName(), "failed");
    EXPECT_TRUE(reports.isReporting());
    EXPECT_FALSE(reports.reportSentConfirmation());

    http.thrown = nullptr;
    reports.submitReport("It cut the wrong track", false);
    world.main.drain();
    EXPECT_EQ(reports.sendStateName(), "sent");
    EXPECT_TRUE(reports.reportSentConfirmation());
    EXPECT_NE(http.lastBody.find("\"user_description\":\"It cut the wrong track\""), std::string::npos);
    EXPECT_NE(http.lastBody.find("\"user_message\":\"Clean up the low end\""), std::string::npos);
    EXPECT_EQ(http.requests, 3);
}

}  // namespace
}  // namespace velmora
