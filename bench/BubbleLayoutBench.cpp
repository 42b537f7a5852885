// A long reply in one assistant bubble of the window, for replies of 100 KB, 1 MB and 5 MB in two
// shapes: the usual Markdown blocks, and one paragraph without a line break.
//
// BM_BubbleLayout shows the whole reply at once (a stored reply) and lets it fill in. Figures to
// read, each as the larger size against the 100 KB one of the same shape: "longest_turn_ms", the
// longest single turn of the event loop from the text being set until the bubble has read it all
// (it should stay about the same whatever the length: the window keeps drawing and taking input),
// and "rss_growth_mb", how much the process grew while the bubble filled in (its rows' data grows
// with the reply; the items, made only near the visible part, do not). "longest_turn_cpu_ms" is the
// same turn measured in the processor time of the GUI thread: on a loaded machine the wall-clock
// figure also counts the time the thread waited for a processor, which comes and goes from run to run.
//
// BM_BubbleRevealTick reveals the end of the reply as the chat does, 36 characters a tick: each
// iteration is one tick (the text set and the turn it causes). Figures: the time of a tick near the
// end of the reply, and "tick_cpu_ms", the mean processor time of the GUI thread in a tick, each
// against the 100 KB one of the same shape.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "assembly/AssembledApplication.hpp"
#include "ui/QuickViews.hpp"

namespace velmora {
namespace {

QString repeatTo(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    return QString::fromStdString(out);
}

QString blocksReply(std::size_t size) {
    return repeatTo(
        "## Low end\nThe **kick** and the bass share `80 Hz`; cut the bass there so the kick speaks.\n\n"
        "- Cut **3 dB** at 300 Hz on the bass\n- Raise the `Ratio` to 4:1\n"
        "1. Listen again\n2. Compare with the reference\n\n```\nEQ: 300 Hz -3 dB Q 1.4\n```\n",
        size);
}

QString paragraphReply(std::size_t size) {
    return repeatTo("The **kick** and the bass share `80 Hz`, so cut the bass there a little. ", size);
}

// The resident memory of the process, in megabytes.
double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// The processor time of the calling thread, in milliseconds.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One bubble in a window of the transcript's width.
struct BubbleWindow {
    // The application exists before the window.
    bool application = (testing::ensureWidgetApplication(), true);
    QQuickView view;
    QQuickItem* bubble = nullptr;
    QObject* rows = nullptr;

    BubbleWindow() {
        QuickViews::prepareEngine(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{"role", "assistant"}, {"text", QString()}});
        view.resize(800, 600);
        view.setSource(QuickViews::viewUrl("MessageBubbleView"));
        bubble = view.rootObject();
        if (bubble) {
            view.show();
            rows = bubble->findChild<QObject*>("blockRows");
        }
    }
    // The longest turn in processor time of the thread, over the calls to `settle`.
    double longestCpu = 0;
    // Turns of the event loop until the bubble has read and shown everything; the longest turn.
    double settle() {
        double longest = 0;
        QElapsedTimer turn;
        while (rows && rows->property("filling").toBool()) {
            turn.start();
            const double cpu = threadMilliseconds();
            QCoreApplication::processEvents();
            longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
            longestCpu = std::max(longestCpu, threadMilliseconds() - cpu);
        }
        return longest;
    }
};

void BM_BubbleLayout(benchmark::State& state, QString (*reply)(std::size_t)) {
    const QString text = reply(static_cast<std::size_t>(state.range(0)) * 1024);
    BubbleWindow window;
    if (!window.bubble) {
        state.SkipWithError("MessageBubbleView did not load");
        return;
    }
    double longestTurn = 0;
    double longestCpu = 0;
    double growth = 0;
    QElapsedTimer turn;
    for (auto _ : state) {
        const double before = residentMegabytes();
        window.longestCpu = 0;
        turn.start();
        const double cpu = threadMilliseconds();
        window.bubble->setProperty("text", text);
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        longestCpu = std::max(longestCpu, threadMilliseconds() - cpu);
        longestTurn = std::max(longestTurn, window.settle());
        longestCpu = std::max(longestCpu, window.longestCpu);
        benchmark::DoNotOptimize(window.bubble->implicitHeight());
        growth = std::max(growth, residentMegabytes() - before);
        state.PauseTiming();
        window.bubble->setProperty("text", QString());
        window.settle();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
    state.counters["rss_growth_mb"] = growth;
}

void BM_BubbleRevealTick(benchmark::State& state, QString (*reply)(std::size_t)) {
    const QString text = reply(static_cast<std::size_t>(state.range(0)) * 1024);
    BubbleWindow window;
    if (!window.bubble) {
        state.SkipWithError("MessageBubbleView did not load");
        return;
    }
    // The reveal near its end: all but the last ticks' characters are shown.
    constexpr qsizetype kStep = 36;
    qsizetype shown = std::max<qsizetype>(0, text.size() - kStep * 2000);
    window.bubble->setProperty("text", text.left(shown));
    window.settle();
    double tickCpu = 0;
    for (auto _ : state) {
        // The next text is cut from the reply outside the measure: that copy is the benchmark's own.
        state.PauseTiming();
        shown = std::min(text.size(), shown + kStep);
        const QString next = text.left(shown);
        state.ResumeTiming();
        const double cpu = threadMilliseconds();
        window.bubble->setProperty("text", next);
        QCoreApplication::processEvents();
        tickCpu += threadMilliseconds() - cpu;
        if (shown == text.size()) {
            state.PauseTiming();
            shown = std::max<qsizetype>(0, text.size() - kStep * 2000);
            window.bubble->setProperty("text", QString());
            window.bubble->setProperty("text", text.left(shown));
            window.settle();
            state.ResumeTiming();
        }
    }
    state.counters["tick_cpu_ms"] =
        state.iterations() > 0 ? tickCpu / static_cast<double>(state.iterations()) : 0;
}

BENCHMARK_CAPTURE(BM_BubbleLayout, blocks, &blocksReply)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(5 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_BubbleLayout, paragraph, &paragraphReply)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(5 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_BubbleRevealTick, blocks, &blocksReply)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(5 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_BubbleRevealTick, paragraph, &paragraphReply)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(5 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace
}  // namespace velmora
