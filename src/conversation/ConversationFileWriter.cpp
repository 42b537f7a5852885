#include "conversation/ConversationFileWriter.hpp"

#include <set>
#include <string_view>
#include <utility>

#include "base/RandomId.hpp"

namespace velmora {

namespace {

// An entry's pretty text at the given depth: every line after the first moved right by `indent`.
// A line break inside the text is always the printer's own, since strings escape theirs.
std::string indentedText(const ConversationEntry& entry, std::size_t indent) {
    const std::string flat = json::dumpPretty(entry.encode());
    std::string out;
    out.reserve(flat.size() + flat.size() / 8);
    const std::string breakAndIndent = "\n" + std::string(indent, ' ');
    std::size_t from = 0;
    for (std::size_t at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', from)) {
        out.append(flat, from, at - from);
        out += breakAndIndent;
        from = at + 1;
    }
    out.append(flat, from, std::string::npos);
    return out;
}

// What stands between two entries of a list whose items are indented by `indent`.
void appendSeparator(std::string& out, std::size_t indent) {
    out += ",\n";
    out.append(indent, ' ');
}

}  // namespace

ConversationFileWriter::ConversationFileWriter() : nonce_(RandomId::uuid()) {}

std::string ConversationFileWriter::marker(std::size_t threadIndex) const {
    // A control character (written escaped) and a random nonce: no stored text can spell it.
    return "\x01velmora-entries-" + nonce_ + "-" + std::to_string(threadIndex);
}

std::optional<ConversationFileWriter::Outline> ConversationFileWriter::outline(
    StoredConversationState& state) const {
    // The document without its entries; each thread that has entries gets one marker in their place.
    std::vector<std::vector<ConversationEntry>> entries(state.threads.size());
    for (std::size_t i = 0; i < state.threads.size(); ++i) entries[i] = std::move(state.threads[i].entries);
    json::Json skeleton = state.encode();
    for (std::size_t i = 0; i < state.threads.size(); ++i) state.threads[i].entries = std::move(entries[i]);

    if (skeleton["threads"].size() != state.threads.size()) return std::nullopt;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        // Two threads of one id would share what is kept of their entries.
        if (!ids.insert(state.threads[i].threadID).second) return std::nullopt;
        if (!state.threads[i].entries.empty())
            skeleton["threads"][i]["entries"] = json::Json::array({marker(i)});
    }

    Outline out;
    out.text = json::dumpPretty(skeleton);
    std::size_t searchFrom = 0;
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        if (state.threads[i].entries.empty()) continue;
        const std::string quoted = json::quoted(marker(i));
        const std::size_t at = out.text.find(quoted, searchFrom);
        const std::size_t lineStart = at == std::string::npos ? 0 : out.text.rfind('\n', at);
        if (at == std::string::npos || lineStart == std::string::npos ||
            out.text.find(quoted, at + quoted.size()) != std::string::npos ||
            out.text.find_first_not_of(' ', lineStart + 1) != at)
            return std::nullopt;
        out.gaps.push_back({i, at, at + quoted.size(), at - lineStart - 1});
        searchFrom = at + quoted.size();
    }
    return out;
}

bool ConversationFileWriter::reusable(const Kept& kept, const StoredConversationThread& thread,
                                      std::size_t indent) const {
    // Fewer entries than were written means the thread was cleared since; the last written entry is
    // compared too, as a cheap guard against any other change.
    if (kept.indent != indent || kept.count == 0 || kept.count > thread.entries.size()) return false;
    const std::string last = indentedText(thread.entries[kept.count - 1], indent);
    return std::string_view(text_).substr(kept.lastBegin, kept.end - kept.lastBegin) == last;
}

const std::string& ConversationFileWriter::text(StoredConversationState& state) {
    auto plan = outline(state);
    if (!plan) {
        forget();
        text_ = json::dumpPretty(state.encode());
        return text_;
    }

    std::vector<Fill> fills(plan->gaps.size());
    std::size_t total = plan->text.size();
    for (std::size_t s = 0; s < plan->gaps.size(); ++s) {
        const auto& slot = plan->gaps[s];
        const auto& thread = state.threads[slot.thread];
        auto& fill = fills[s];
        std::size_t from = 0;
        if (auto it = kept_.find(thread.threadID);
            it != kept_.end() && reusable(it->second, thread, slot.indent)) {
            fill.previous = &it->second;
            from = it->second.count;
            total += it->second.end - it->second.begin;
        }
        for (std::size_t e = from; e < thread.entries.size(); ++e) {
            fill.added.push_back(indentedText(thread.entries[e], slot.indent));
            total += fill.added.back().size() + 2 + slot.indent;
        }
    }

    if (editInPlace(*plan, fills, state, total)) return text_;

    // Room to grow, so that the buffers are not reallocated (and touched afresh) on every append.
    spare_.clear();
    if (spare_.capacity() < total) spare_.reserve(total + total / 8);
    std::map<std::string, Kept> kept;
    std::size_t copied = 0;
    for (std::size_t s = 0; s < plan->gaps.size(); ++s) {
        const auto& slot = plan->gaps[s];
        const auto& fill = fills[s];
        spare_.append(plan->text, copied, slot.begin - copied);
        Kept now;
        now.indent = slot.indent;
        now.begin = spare_.size();
        if (fill.previous) {
            spare_.append(text_, fill.previous->begin, fill.previous->end - fill.previous->begin);
            now.lastBegin = now.begin + (fill.previous->lastBegin - fill.previous->begin);
        }
        for (const auto& added : fill.added) {
            if (spare_.size() > now.begin) appendSeparator(spare_, slot.indent);
            now.lastBegin = spare_.size();
            spare_ += added;
        }
        now.end = spare_.size();
        now.count = state.threads[slot.thread].entries.size();
        kept.emplace(state.threads[slot.thread].threadID, now);
        copied = slot.end;
    }
    spare_.append(plan->text, copied, std::string::npos);
    std::swap(text_, spare_);
    kept_ = std::move(kept);
    return text_;
}

bool ConversationFileWriter::editInPlace(const Outline& plan, const std::vector<Fill>& fills,
                                         const StoredConversationState& state, std::size_t total) {
    // Only when every list of entries is the one kept, in the same order, with entries added at
    // most: then the new text is the old one with the outline's pieces replaced where they changed
    // and the new entries inserted, which moves far less memory than a copy of the whole.
    const std::size_t n = plan.gaps.size();
    if (n == 0 || kept_.size() != n) return false;
    std::vector<Kept> previous;
    for (std::size_t s = 0; s < n; ++s) {
        if (!fills[s].previous || (s > 0 && fills[s].previous->begin < previous.back().end)) return false;
        previous.push_back(*fills[s].previous);
    }
    const std::string_view outline(plan.text);
    auto newPiece = [&](std::size_t s) {
        const std::size_t from = s == 0 ? 0 : plan.gaps[s - 1].end;
        return s == n ? outline.substr(from) : outline.substr(from, plan.gaps[s].begin - from);
    };
    auto replace = [&](std::size_t from, std::size_t to, std::string_view now) {
        if (std::string_view(text_).substr(from, to - from) != now) text_.replace(from, to - from, now);
    };

    if (text_.capacity() < total) text_.reserve(total + total / 8);
    // From the end backwards, so that what is still to be edited keeps its place.
    replace(previous[n - 1].end, text_.size(), newPiece(n));
    for (std::size_t s = n; s-- > 0;) {
        std::string addition;
        for (const auto& added : fills[s].added) {
            appendSeparator(addition, previous[s].indent);
            addition += added;
        }
        if (!addition.empty()) text_.insert(previous[s].end, addition);
        replace(s == 0 ? 0 : previous[s - 1].end, previous[s].begin, newPiece(s));
    }

    std::map<std::string, Kept> kept;
    std::size_t at = 0;
    for (std::size_t s = 0; s < n; ++s) {
        const auto& was = previous[s];
        Kept now = was;
        now.begin = at + newPiece(s).size();
        now.lastBegin = now.begin + (was.lastBegin - was.begin);
        now.end = now.begin + (was.end - was.begin);
        for (const auto& added : fills[s].added) {
            now.lastBegin = now.end + 2 + now.indent;
            now.end = now.lastBegin + added.size();
        }
        now.count = state.threads[plan.gaps[s].thread].entries.size();
        kept.emplace(state.threads[plan.gaps[s].thread].threadID, now);
        at = now.end;
    }
    if (at + newPiece(n).size() != text_.size()) {
        // Cannot happen while the kept places are right; a whole new text is the safe way out.
        forget();
        return false;
    }
    kept_ = std::move(kept);
    return true;
}

void ConversationFileWriter::adopt(std::string&& bytes, StoredConversationState& state) {
    forget();
    auto plan = outline(state);
    if (!plan) return;

    // Outside the entries the text must be the outline itself; each list of entries ends at the
    // closing bracket one level up (a line that no entry's own text can hold, since every line of
    // an entry is indented deeper).
    std::map<std::string, Kept> kept;
    const std::string_view read(bytes);
    const std::string_view planned(plan->text);
    std::size_t at = 0, copied = 0;
    for (const auto& slot : plan->gaps) {
        if (slot.indent < 2) return;
        const auto piece = planned.substr(copied, slot.begin - copied);
        if (read.substr(at, piece.size()) != piece) return;
        at += piece.size();
        const std::size_t end = read.find("\n" + std::string(slot.indent - 2, ' ') + "]", at);
        if (end == std::string_view::npos) return;

        const auto& thread = state.threads[slot.thread];
        // The last entry opens on the last line indented exactly as the list's items are.
        const std::size_t opening = read.rfind("\n" + std::string(slot.indent, ' ') + "{", end);
        if (opening == std::string_view::npos || opening + 1 + slot.indent < at) return;
        kept.emplace(thread.threadID,
                     Kept{at, end, opening + 1 + slot.indent, thread.entries.size(), slot.indent});
        at = end;
        copied = slot.end;
    }
    if (read.substr(at) != planned.substr(copied)) return;
    text_ = std::move(bytes);
    kept_ = std::move(kept);
}

}  // namespace velmora
