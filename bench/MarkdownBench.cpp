// Cost of turning a chat reply into styled bubble text (blocks, inline spans, escaped rich text),
// beside the floor of one UTF-8 check and copy of the same bytes, which any reader of the text pays.
// The hostile input is a megabyte of unmatched markers, the shape that makes a naive scanner
// quadratic.
#include <string>

#include <benchmark/benchmark.h>

#include "base/Text.hpp"
#include "ui/InlineMarkdown.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"

namespace velmora {
namespace {

std::string repeatTo(const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
}

// A long assistant reply of the usual shapes.
const std::string& typicalReply() {
    static const std::string reply = repeatTo(
        "## Low end\nThe **kick** and the bass share `80 Hz`; cut the bass there.\n\n"
        "- Cut **3 dB** at 300 Hz on [Track: Bass] the bass\n- Raise the `Ratio` to 4:1\n"
        "1. Listen again\n2. Compare with the reference\n\n```\nEQ: 300 Hz -3 dB Q 1.4\n```\n",
        64 * 1024);
    return reply;
}

const std::string& hostileReply() {
    static const std::string reply = "`" + repeatTo("**[a](_", 1 << 20);
    return reply;
}

// A megabyte of matched spans one character apart: every marker opens or closes a span, the shape
// that makes the most runs.
const std::string& denseSpansReply() {
    static const std::string reply = repeatTo("`**", 1 << 20);
    return reply;
}

std::size_t renderAll(const std::string& text) {
    std::size_t size = 0;
    for (const auto& block : MessageMarkdown::parseBlocks(text, false)) {
        if (block.type == MarkdownBlockType::code || block.type == MarkdownBlockType::heading)
            size += StyledRunMarkup::escape(block.text).size();
        else
            size += StyledRunMarkup::toRichText(MessageMarkdown::renderMarkdownText(block.text)).size();
    }
    return size;
}

void BM_FloorUtf8CheckAndCopy(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(text::sanitizeUtf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BubbleMarkdown(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(renderAll(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NoteInlineMarkdown(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(StyledRunMarkup::toRichText(InlineMarkdown::parse(text)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_FloorUtf8CheckAndCopy, typical, typicalReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BubbleMarkdown, typical, typicalReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NoteInlineMarkdown, typical, typicalReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloorUtf8CheckAndCopy, hostile, hostileReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BubbleMarkdown, hostile, hostileReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NoteInlineMarkdown, hostile, hostileReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloorUtf8CheckAndCopy, denseSpans, denseSpansReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BubbleMarkdown, denseSpans, denseSpansReply())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NoteInlineMarkdown, denseSpans, denseSpansReply())->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
