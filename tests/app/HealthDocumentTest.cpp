/*
 * Asks a DidadiradController for /health over a simulated desktop and checks the JSON it returns.
 * Window and process facts start in SimWorld, pass through LogicInspector's snapshot into the
 * controller and come back as text that is parsed again, so the tests see what a client would.
 * Most of them go through healthOf, which builds the chain anew for one request; the capture test
 * keeps its own controller alive, because it compares answers before and after a capture.
 * HealthResponse::decode is then held against the same documents, whole and damaged.
 */
#include <gtest/gtest.h>

#include "app/DidadiradController.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using json::Json;

// The health document as the router serves it, over the simulated desktop.
Json healthOf(sim::SimWorld& world, bool screenGranted = false) {
    // Changes to the world must be made before healthOf is called, since the inspector and the
    // controller live only for this one request.
    LogicInspector inspector(testing::logicServices(world));
    sim::SimulatedScreenCapturePermission screen(screenGranted);
    DidadiradController controller(world.clock);
    // The controller gets the addresses of world.ax and screen and a lambda that refers to
    // inspector, so all three have to outlive the handle call below.
    controller.setHealthSources(&world.ax, &screen,
                                [&](bool includeAx) { return inspector.snapshot(includeAx); });
    auto response = controller.handle(HTTPRequest{"GET", "/health", std::nullopt, ""});
    EXPECT_EQ(response.statusCode, 200);
    return Json::parse(response.body);
}

TEST(HealthDocument, LogicRunningAndTrusted) {
    sim::SimWorld world;
    sim::SimWindow plugin;
    plugin.id = 7;
    // The spaces and the line feed are there to be trimmed.
    plugin.title = "  Channel EQ \n";
    // The last window in the list stands in front, so this one becomes windows[0] in the document
    // and the project window windows[1].
    world.logic.state().windows.push_back(plugin);
    world.logic.refresh();

    Json doc = healthOf(world, true);
    EXPECT_EQ(doc["serverPort"], 51234);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Comparing the whole object also catches a key too many.
    EXPECT_EQ(doc["permissions"], (Json{{"accessibilityTrusted", true}, {"screenRecordingGranted", true}}));
    const Json& logic = doc["logic"];
    EXPECT_EQ(logic["logicIsRunning"], true);
    EXPECT_EQ(logic["logicIsFrontmost"], true);
    EXPECT_EQ(logic["logicVersion"], "11.1.2");
    EXPECT_TRUE(logic["processIdentifier"].is_number_integer());
    // An ASSERT, because the lines below index into the array and must not run on a shorter one.
    ASSERT_EQ(logic["windows"].size(), 2u);
    EXPECT_EQ(logic["focusedWindowTitle"], "Song - Tracks");
    for (const auto& w : logic["windows"]) EXPECT_EQ(w["isFocused"], w["title"] == "Song - Tracks");
    // The plug-in window stands in front of the project window; its title is trimmed.
    EXPECT_EQ(logic["windows"][0]["title"], "Channel EQ");
    // The test gives the window no frame, so these numbers are the simulation's defaults.
    EXPECT_EQ(logic["windows"][0]["frame"],
              (Json{{"x", 200.0}, {"y", 200.0}, {"width", 800.0}, {"height", 500.0}}));
}

TEST(HealthDocument, UntrustedProcessReadsNoWindows) {
    sim::SimWorld world;
    world.ax.setTrusted(false);
    Json doc = healthOf(world);
    EXPECT_EQ(doc["permissions"]["accessibilityTrusted"], false);
    EXPECT_TRUE(doc["logic"]["windows"].empty());
    EXPECT_FALSE(doc["logic"].contains("focusedWindowTitle"));
    // The process id and the app name do not depend on accessibility trust, so they stay while the
    // windows go.
    EXPECT_TRUE(doc["logic"].contains("processIdentifier"));
    EXPECT_TRUE(doc["logic"].contains("appName"));
}

TEST(HealthDocument, LogicNotRunning) {
    sim::SimWorld world(sim::ScenarioBuilder().notRunning().build());
    Json doc = healthOf(world);
    // Compared as a whole, so fields without a value, such as processIdentifier, must be absent
    // and not null.
    EXPECT_EQ(doc["logic"],
              (Json{{"logicIsRunning", false}, {"logicIsFrontmost", false}, {"windows", Json::array()}}));
    EXPECT_FALSE(doc.contains("lastCapture"));
    // The document is decoded with and without the port: since the full one is accepted, the
    // missing key alone explains the refusal.
    Json withoutPort = doc;
    withoutPort.erase("serverPort");
    EXPECT_FALSE(HealthResponse::decode(withoutPort));
    EXPECT_TRUE(HealthResponse::decode(doc));
}

TEST(HealthDocument, FocusIsToldByTheWindowNotItsTitle) {
    sim::SimWorld world;
    // A second window with the project window's title, in front of it but not focused.
    sim::SimWindow twin;
    twin.id = 8;
    twin.title = "Song - Tracks";
    world.logic.state().windows.push_back(twin);
    world.logic.refresh();

    // Copied into a Json of its own, as the document healthOf returns is gone at the end of this
    // line.
    Json windows = healthOf(world)["logic"]["windows"];
    ASSERT_EQ(windows.size(), 2u);
    // Both titles are equal, so focus found by title would mark both windows.
    EXPECT_EQ(windows[0]["isFocused"], false);
    EXPECT_EQ(windows[1]["isFocused"], true);
}

TEST(HealthDocument, CarriesTheLastCaptureOnceThereIsOne) {
    sim::SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    sim::SimulatedScreenCapturePermission screen(true);
    DidadiradController controller(world.clock);
    controller.setHealthSources(&world.ax, &screen,
                                [&](bool includeAx) { return inspector.snapshot(includeAx); });
    // Read through the lambda at each request, so assigning it later changes the next answer
    // without touching the controller.
    std::optional<CaptureMetadata> last;
    controller.setLastCaptureSource([&] { return last; });
    auto health = [&] {
        return Json::parse(controller.handle(HTTPRequest{"GET", "/health", std::nullopt, ""}).body);
    };
    EXPECT_FALSE(health().contains("lastCapture"));

    last = CaptureMetadata{"2026-12-12T17:00:00Z", CaptureMode::logicWindow, "/tmp/capture.png",
                           inspector.snapshot(false)};
    Json doc = health();
    ASSERT_TRUE(doc.contains("lastCapture"));
    EXPECT_EQ(doc["lastCapture"]["mode"], "logicWindow");
    EXPECT_EQ(doc["lastCapture"]["filePath"], "/tmp/capture.png");
    EXPECT_EQ(doc["lastCapture"]["logicContext"]["logicIsRunning"], true);
    EXPECT_TRUE(HealthResponse::decode(doc));

    // The capture record's own keys are required too; only its file path may be missing.
    Json withoutPath = doc;
    withoutPath["lastCapture"].erase("filePath");
    EXPECT_TRUE(HealthResponse::decode(withoutPath));
    // Each entry is a change to a good document: a null removes the key, another value replaces
    // it, and an empty object replaces the whole record.
    const std::vector<std::pair<const char*, Json>> broken{
        {"empty", Json::object()},
        {"no timestamp", Json{{"timestamp", nullptr}}},
        {"no mode", Json{{"mode", nullptr}}},
        {"unknown mode", Json{{"mode", "window"}}},
        {"no context", Json{{"logicContext", nullptr}}},
        {"path not text", Json{{"filePath", 3}}},
    };
    for (const auto& [what, change] : broken) {
        Json bad = doc;
        if (change.empty()) bad["lastCapture"] = Json::object();
        for (const auto& [key, value] : change.items()) {
            // Null is an instruction to erase here and is never written to the document.
            if (value.is_null())
                bad["lastCapture"].erase(key);
            else
                bad["lastCapture"][key] = value;
        }
        std::string error;
        // A refusal must also say why, so the message is checked beside the result.
        EXPECT_FALSE(HealthResponse::decode(bad, &error)) << what;
        EXPECT_FALSE(error.empty()) << what;
    }
}

}  // namespace
}  // namespace velmora
