#include "ui/ChatViewText.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/Text.hpp"
#include "conversation/ChatLanguage.hpp"
#include "conversation/ChatStrings.hpp"
#include "ui/InlineMarkdown.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString qstring(const std::string& text) {
    return QString::fromStdString(text);
}

const char* typeName(MarkdownBlockType type) {
    switch (type) {
        case MarkdownBlockType::paragraph:
            return "paragraph";
        case MarkdownBlockType::heading:
            return "heading";
        case MarkdownBlockType::bullet:
            return "bullet";
        case MarkdownBlockType::numbered:
            return "numbered";
        case MarkdownBlockType::code:
            return "code";
        case MarkdownBlockType::spacer:
            return "spacer";
    }
    return "paragraph";
}

ChatStrings stringsFor(const QString& language) {
    ChatStrings strings;
    strings.language = chatLanguageFromRaw(utf8(language)).value_or(ChatLanguage::en);
    return strings;
}

struct Cut {
    std::size_t end;   // where the piece ends
    std::size_t next;  // where the next piece starts
    bool lineBreak;    // whether the line break between them is left out (the cut shows it)
};

// Where the piece of `text` that starts at `start` ends: at its last line break, else after its last
// blank, else (a word longer than a piece) at a character boundary.
Cut cutPiece(std::string_view text, std::size_t start) {
    const std::size_t limit = ChatViewText::kPieceLength;
    if (text.size() - start <= limit) return {text.size(), text.size(), false};
    const std::string_view window = text.substr(start, limit);
    const auto lineBreak = window.rfind('\n');
    if (lineBreak != std::string_view::npos && lineBreak > 0)
        return {start + lineBreak, start + lineBreak + 1, true};
    const auto blank = window.find_last_of(" \t");
    if (blank != std::string_view::npos) return {start + blank + 1, start + blank + 1, false};
    std::size_t end = start + limit;
    // Never inside a UTF-8 sequence: back up to the byte that starts one.
    while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return {end, end, false};
}

}  // namespace

ChatViewText::ChatViewText(QObject* parent) : QObject(parent) {}

QVariantList ChatViewText::bubbleBlocks(const QString& text, bool isUserMessage,
                                        const QString& codeColor) const {
    return blockRows(text, isUserMessage, codeColor);
}

QVariantList ChatViewText::blockRows(const QString& text, bool isUserMessage, const QString& codeColor) {
    // The whole message, however long: parsing and escaping are linear in it.
    const auto blocks = MessageMarkdown::parseBlocks(utf8(text), isUserMessage);
    const std::string color = utf8(codeColor);
    QVariantList out;
    out.reserve(static_cast<qsizetype>(blocks.size()));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        const QString type = QString::fromLatin1(typeName(block.type));
        const double padding = MessageMarkdown::topPadding(i, blocks);
        const bool styled = block.type == MarkdownBlockType::paragraph ||
                            block.type == MarkdownBlockType::bullet ||
                            block.type == MarkdownBlockType::numbered;
        const StyledRuns runs = styled ? MessageMarkdown::renderMarkdownText(block.text) : StyledRuns{};
        // What the block shows, as one string: the runs' text, or the plain text.
        std::string shown;
        if (styled)
            for (const auto& run : runs) shown += run.text;
        else
            shown = block.text;
        auto row = [&](const QString& plain, const QString& rich, bool continued, bool continues,
                       bool lineBreakBefore) {
            QVariantMap map;
            map["type"] = type;
            map["text"] = plain;
            map["richText"] = rich;
            map["topPadding"] = continued ? 0.0 : padding;
            map["continued"] = continued;
            map["continues"] = continues;
            map["lineBreakBefore"] = lineBreakBefore;
            return map;
        };
        if (shown.size() <= kPieceLength) {
            out.push_back(row(qstring(block.text),
                              styled ? qstring(StyledRunMarkup::toRichText(runs, color)) : QString(), false,
                              false, false));
            continue;
        }
        // A long block is shown as several items, each of a bounded length, so that no single item
        // takes long to lay out. Pieces are cut from what is shown (after the inline Markdown is read),
        // so a cut never changes a span's style.
        std::vector<std::size_t> runStarts;
        std::size_t offset = 0;
        for (const auto& run : runs) {
            runStarts.push_back(offset);
            offset += run.text.size();
        }
        std::size_t start = 0;
        bool lineBreakBefore = false;
        while (start < shown.size()) {
            const auto cut = cutPiece(shown, start);
            QString rich;
            if (styled) {
                StyledRuns piece;
                for (std::size_t r = 0; r < runs.size(); ++r) {
                    const std::size_t from = std::max(start, runStarts[r]);
                    const std::size_t to = std::min(cut.end, runStarts[r] + runs[r].text.size());
                    if (from >= to) continue;
                    piece.push_back(
                        {runs[r].style, runs[r].text.substr(from - runStarts[r], to - from), runs[r].href});
                }
                rich = qstring(StyledRunMarkup::toRichText(piece, color));
            }
            out.push_back(row(qstring(shown.substr(start, cut.end - start)), rich, start > 0,
                              cut.next < shown.size(), lineBreakBefore));
            lineBreakBefore = cut.lineBreak;
            start = cut.next;
        }
    }
    return out;
}

QString ChatViewText::noteRichText(const QString& text, const QString& codeColor) const {
    return qstring(StyledRunMarkup::toRichText(InlineMarkdown::parse(utf8(text)), utf8(codeColor)));
}

int ChatViewText::characterCount(const QString& text) const {
    return static_cast<int>(text::characterCount(utf8(text)));
}

QString ChatViewText::openableAddress(const QString& text) const {
    auto address = WebLink::openableAddress(utf8(text));
    return address ? qstring(*address) : QString();
}

QVariantMap ChatViewText::quickReplyChoice(const QString& label, const QVariant& url) const {
    std::optional<std::string> address;
    if (url.isValid() && !url.isNull() && url.canConvert<QString>() && !url.toString().isEmpty())
        address = utf8(url.toString());
    const auto choice = QuickReplyChoice::forOption(utf8(label), address);
    return {{"opensAddress", choice.kind == QuickReplyChoice::Kind::openAddress},
            {"text", qstring(choice.text)}};
}

QVariantList ChatViewText::shownOptions(const QVariant& options) const {
    const QVariantList all = options.toList();
    const int shown = QuickReplyChoice::shownCount(all.size());
    QVariantList out;
    for (int i = 0; i < shown; ++i) {
        const QVariantMap option = all[i].toMap();
        const QVariant url = option.value("url");
        // An address that is there shows the arrow, an empty one included (it then sends the label).
        const bool hasUrl = url.isValid() && !url.isNull() && url.canConvert<QString>();
        out.push_back(QVariantMap{{"index", i},
                                  {"label", option.value("label").toString()},
                                  {"detail", option.value("detail").toString()},
                                  {"url", hasUrl ? url.toString() : QString()},
                                  {"hasUrl", hasUrl}});
    }
    return out;
}

QString ChatViewText::string(const QString& language, const QString& key) const {
    const auto parsed = ChatStrings::keyFromRaw(utf8(key));
    if (!parsed) return key;
    return qstring(stringsFor(language)[*parsed]);
}

QString ChatViewText::tooLong(const QString& language, int max) const {
    return qstring(stringsFor(language).tooLong(max));
}

QString ChatViewText::sentWithPlayback(const QString& language, const QString& note) const {
    return qstring(stringsFor(language).sentWithPlayback(utf8(note)));
}

}  // namespace velmora
