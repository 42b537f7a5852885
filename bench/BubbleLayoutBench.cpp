// Time to lay out one assistant bubble in the window (its blocks parsed, made into items batch by
// batch and their text laid out at the bubble's width) for a reply of 100 KB and of 1 MB, in two
// shapes: a reply of the usual Markdown blocks, and one paragraph without a line break. Two figures
// to read, each as the 1 MB one against the 100 KB one of the same shape: the total time (ten times
// the text should cost about ten times the time) and the counter "longest_turn_ms", the longest
// single turn of the event loop while the bubble fills in (about the same at both sizes when the
// window stays responsive whatever the length of the reply).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <algorithm>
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

// One bubble in a window of the transcript's width; each iteration shows the reply and lays it out.
void BM_BubbleLayout(benchmark::State& state, QString (*reply)(std::size_t)) {
    testing::ensureWidgetApplication();
    const QString text = reply(static_cast<std::size_t>(state.range(0)) * 1024);
    QQuickView view;
    QuickViews::prepareEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{"role", "assistant"}, {"text", QString()}});
    view.resize(800, 600);
    view.setSource(QuickViews::viewUrl("MessageBubbleView"));
    if (!view.rootObject()) {
        state.SkipWithError("MessageBubbleView did not load");
        return;
    }
    view.show();
    QQuickItem* bubble = view.rootObject();
    QObject* rows = bubble->findChild<QObject*>("blockRows");
    double longestTurn = 0;
    QElapsedTimer turn;
    for (auto _ : state) {
        turn.start();
        bubble->setProperty("text", text);
        longestTurn = std::max(longestTurn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        // The blocks come in batches, one per turn of the event loop.
        while (rows && rows->property("filling").toBool()) {
            turn.start();
            QCoreApplication::processEvents();
            longestTurn = std::max(longestTurn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        benchmark::DoNotOptimize(bubble->implicitHeight());
        QCoreApplication::processEvents();
        state.PauseTiming();
        bubble->setProperty("text", QString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
    state.counters["longest_turn_ms"] = longestTurn;
}

BENCHMARK_CAPTURE(BM_BubbleLayout, blocks, &blocksReply)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BubbleLayout, paragraph, &paragraphReply)
    ->Arg(100)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
