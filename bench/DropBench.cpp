// A drop of many images on the composer, through the assembled application as the program runs it,
// its window shown on Qt's offscreen platform.
//
// BM_DropManyImages hands 1,000 images to the chat's view model as the composer does, each in a
// job of its own on the window's thread (the composer hands every dropped file on separately), and
// runs the event loop until the attached count shows them all. A timer ticks every 2 ms on the
// window's thread meanwhile. Counters:
//   stall_ms          the longest gap between two ticks: how long the window could not answer
//   all_ms            from the hand-over of the first image until the count shows the last
//   ms_per_image      all_ms over the images
//   first100_ms_per_image, last100_ms_per_image
//                     the time between the count showing image 1 and image 100, and image 900 and
//                     image 1,000, per image: flat when an image costs the same in a full folder
//                     (images that waited together land together, so these follow how they
//                     were grouped as well)
//   last_over_first   the second over the first
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMetaObject>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchApplication.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "app/AppDelegate.hpp"
#include "app/ServiceGraph.hpp"
#include "assembly/Application.hpp"
#include "base/Time.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MainWindowModel.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr int kImages = 1000;

void BM_DropManyImages(benchmark::State& state) {
    bench::ensureApplication();
    for (auto _ : state) {
        bench::ScratchFolder profile("velmora-drop-bench");
        MemoryDefaults defaults;
        defaults.set("Velmora.Onboarding.setupCompletedAt",
                     Timestamp::format(std::chrono::system_clock::now()));
        defaults.set("whatsNewLastSeenVersion", "0.5.28");
        Application::Options options;
        options.supportFolder = profile.path;
        options.serverPort = 0;
        options.defaults = &defaults;
        options.systemHotKey = false;
        auto app = std::make_unique<Application>(options);
        app->launch({"velmora"});
        if (auto* window = app->delegate().mainWindow()) {
            window->resize(1100, 800);
            window->show();
        }
        ChatViewModel* chat = app->graph().chatViewModel();
        if (!chat || !bench::runUntil([&] { return app->delegate().mainWindowModel()->signedIn(); }, 60000)) {
            state.SkipWithError("the application did not start");
            return;
        }
        bench::runUntil([] { return false; }, 500);  // the launch's own work settles
        const auto startCount = chat->pendingCaptureCount();

        const std::string image(200 * 1024, '\x42');  // a screenshot's size
        QElapsedTimer clock;
        std::vector<qint64> landed;
        landed.reserve(kImages);
        QObject::connect(chat, &ChatViewModel::pendingCaptureCountChanged, [&] {
            if (chat->pendingCaptureCount() > startCount) landed.push_back(clock.nsecsElapsed());
        });
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });

        clock.start();
        ticker.start();
        for (int i = 0; i < kImages; ++i)
            QMetaObject::invokeMethod(
                chat,
                [chat, &image] {
                    chat->acceptDroppedImage(
                        QVariant(QByteArray(image.data(), static_cast<qsizetype>(image.size()))),
                        QStringLiteral("png"));
                },
                Qt::QueuedConnection);
        const bool all =
            bench::runUntil([&] { return chat->pendingCaptureCount() >= startCount + kImages; }, 1200000);
        ticker.stop();
        const qint64 allNs = clock.nsecsElapsed();
        // The window may not have answered at all until everything was done.
        longestGap = std::max(longestGap, (landed.empty() ? allNs : landed.back()) - lastTick);
        if (!all || landed.size() < static_cast<std::size_t>(kImages)) {
            state.SkipWithError("not every image was attached");
            return;
        }
        const double first = (landed[99] - landed[0]) / 1e6 / 99;
        const double last = (landed[kImages - 1] - landed[kImages - 100]) / 1e6 / 99;
        state.counters["stall_ms"] = longestGap / 1e6;
        state.counters["all_ms"] = allNs / 1e6;
        state.counters["ms_per_image"] = allNs / 1e6 / kImages;
        state.counters["first100_ms_per_image"] = first;
        state.counters["last100_ms_per_image"] = last;
        state.counters["last_over_first"] = first > 0 ? last / first : 0;
        app->terminate();
        app.reset();
    }
}
BENCHMARK(BM_DropManyImages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora
