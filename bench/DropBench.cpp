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
//
// BM_DropManyFilesFromAnotherApplication drops 2,000 small PNG files on the composer of a chat through
// the window (drag enter, move and drop sent to the window's view, as the desktop delivers a drop from
// another application), with drag data that counts every time the list of files is asked for, as each
// ask goes to the source application again, and that answers only the first ask, as a source that ends
// once the drop is made. It runs the event loop until the attached count shows every file. Counters:
//   stall_ms          the longest gap between two ticks of a 2 ms timer on the window's thread
//   all_ms            from the drop until the count shows the last file
//   list_asks         how many times the list was asked for (1 when it is read once)
//   handed_on         the files the count shows
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMetaObject>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The assembled application on a fresh profile, set up and signed in, its window shown.
struct SignedInApplication {
    bench::ScratchFolder profile{"velmora-drop-bench"};
    MemoryDefaults defaults;
    std::unique_ptr<Application> app;
    ChatViewModel* chat = nullptr;

    // Whether it came up signed in, with the chat's view model.
    bool start() {
        defaults.set("Velmora.Onboarding.setupCompletedAt",
                     Timestamp::format(std::chrono::system_clock::now()));
        defaults.set("whatsNewLastSeenVersion", "0.5.28");
        Application::Options options;
        options.supportFolder = profile.path;
        options.serverPort = 0;
        options.defaults = &defaults;
        options.systemHotKey = false;
        app = std::make_unique<Application>(options);
        app->launch({"velmora"});
        if (auto* window = app->delegate().mainWindow()) {
            window->resize(1100, 800);
            window->show();
        }
        chat = app->graph().chatViewModel();
        return chat && bench::runUntil([&] { return app->delegate().mainWindowModel()->signedIn(); }, 60000);
    }
    ~SignedInApplication() {
        if (!app) return;
        app->terminate();
        app.reset();
    }
};

// The longest gap between two ticks of a 2 ms timer on the window's thread since start(): how long the
// window could not answer.
struct StallMeter {
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    StallMeter() {
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
    }
    void start() {
        clock.start();
        ticker.start();
    }
    // Stops at `end` (ns since start()), counting the gap up to it too.
    qint64 stop(qint64 end) {
        ticker.stop();
        return longestGap = std::max(longestGap, end - lastTick);
    }
};

void BM_DropManyImages(benchmark::State& state) {
    bench::ensureApplication();
    for (auto _ : state) {
        SignedInApplication started;
        if (!started.start()) {
            state.SkipWithError("the application did not start");
            return;
        }
        ChatViewModel* chat = started.chat;
        bench::runUntil([] { return false; }, 500);  // the launch's own work settles
        const auto startCount = chat->pendingCaptureCount();

        const std::string image(200 * 1024, '\x42');  // a screenshot's size
        StallMeter meter;
        std::vector<qint64> landed;
        landed.reserve(kImages);
        QObject::connect(chat, &ChatViewModel::pendingCaptureCountChanged, [&] {
            if (chat->pendingCaptureCount() > startCount) landed.push_back(meter.clock.nsecsElapsed());
        });

        meter.start();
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
        const qint64 allNs = meter.clock.nsecsElapsed();
        // The window may not have answered at all until everything was done.
        const qint64 longestGap = meter.stop(landed.empty() ? allNs : landed.back());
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
    }
}
BENCHMARK(BM_DropManyImages)->Unit(benchmark::kMillisecond)->Iterations(1);

// The drag data of a drop from another application: every read of its list of files is an ask to the
// source, counted, and the source answers only the first, as one that ends once the drop is made.
class SourceEndingAfterTheDrop : public QMimeData {
  public:
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/uri-list"); }
    mutable int asks = 0;

  protected:
    QVariant retrieveData(const QString& type, QMetaType wanted) const override {
        if (type != QLatin1String("text/uri-list") || ++asks > 1) return {};
        return QMimeData::retrieveData(type, wanted);
    }
};

QQuickItem* findItem(QQuickItem* at, const QString& name) {
    if (!at) return nullptr;
    if (at->objectName() == name) return at;
    for (QQuickItem* child : at->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

constexpr int kDroppedFiles = 2000;

void BM_DropManyFilesFromAnotherApplication(benchmark::State& state) {
    bench::ensureApplication();
    for (auto _ : state) {
        bench::ScratchFolder pictures("velmora-drop-files");
        QList<QUrl> files;
        for (int i = 0; i < kDroppedFiles; ++i) {
            const auto path = pictures.path / ("shot-" + std::to_string(i) + ".png");
            std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n"
                                                  << std::string(2048, static_cast<char>(i));
            files << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        }
        SignedInApplication started;
        QMainWindow* window = started.start() ? started.app->delegate().mainWindow() : nullptr;
        QQuickWidget* view = window ? window->findChild<QQuickWidget*>() : nullptr;
        ChatViewModel* chat = started.chat;
        if (!view) {
            state.SkipWithError("the application did not start");
            return;
        }
        // A chat, with its composer: one message sent and answered.
        chat->sendMessage(QStringLiteral("How is the mix?"));
        QQuickItem* composer = nullptr;
        if (!bench::runUntil(
                [&] {
                    composer = findItem(view->rootObject(), QStringLiteral("composer"));
                    return composer && composer->isVisible() && !chat->isBusy();
                },
                120000)) {
            state.SkipWithError("no chat's composer came up");
            return;
        }
        bench::runUntil([] { return false; }, 500);  // the turn's own work settles
        const auto startCount = chat->pendingCaptureCount();

        StallMeter meter;
        SourceEndingAfterTheDrop drag;
        drag.setUrls(files);
        const QPoint at =
            composer->mapToScene(QPointF(composer->width() / 2, composer->height() / 2)).toPoint();
        meter.start();
        QDragEnterEvent enter(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &drop);
        const bool all = bench::runUntil(
            [&] { return chat->pendingCaptureCount() >= startCount + kDroppedFiles; }, 600000);
        const qint64 allNs = meter.clock.nsecsElapsed();
        state.counters["stall_ms"] = meter.stop(allNs) / 1e6;
        state.counters["all_ms"] = allNs / 1e6;
        state.counters["list_asks"] = drag.asks;
        state.counters["handed_on"] = static_cast<double>(chat->pendingCaptureCount() - startCount);
        if (!all) state.SkipWithError("not every dropped file was attached");
    }
}
BENCHMARK(BM_DropManyFilesFromAnotherApplication)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora
