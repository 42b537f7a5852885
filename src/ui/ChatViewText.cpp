#include "ui/ChatViewText.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>

#include "base/Text.hpp"
#include "conversation/ChatLanguage.hpp"
#include "conversation/ChatStrings.hpp"
#include "platform/Log.hpp"
#include "ui/BubbleFonts.hpp"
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

// The length in UTF-16 units of valid UTF-8 text, without converting it.
qsizetype utf16Length(std::string_view text) {
    qsizetype units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
        if (byte >= 0xF0) ++units;           // beyond the first plane: two units
    }
    return units;
}

QString typeName(MarkdownBlockType type) {
    switch (type) {
        case MarkdownBlockType::paragraph:
            return QStringLiteral("paragraph");
        case MarkdownBlockType::heading:
            return QStringLiteral("heading");
        case MarkdownBlockType::bullet:
            return QStringLiteral("bullet");
        case MarkdownBlockType::numbered:
            return QStringLiteral("numbered");
        case MarkdownBlockType::code:
            return QStringLiteral("code");
        case MarkdownBlockType::spacer:
            return QStringLiteral("spacer");
    }
    return QStringLiteral("paragraph");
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

// The runs, or their parts, that lie between two positions of the text they show; `run` and
// `runStart` (the run's position) move forward from where the last call left them.
StyledRuns sliceRuns(const StyledRuns& runs, std::size_t from, std::size_t to, std::size_t& run,
                     std::size_t& runStart) {
    StyledRuns piece;
    while (run < runs.size() && runStart + runs[run].text.size() <= from) {
        runStart += runs[run].text.size();
        ++run;
    }
    std::size_t r = run;
    std::size_t rStart = runStart;
    while (r < runs.size() && rStart < to) {
        const std::size_t begin = std::max(from, rStart);
        const std::size_t end = std::min(to, rStart + runs[r].text.size());
        if (begin < end)
            piece.push_back({runs[r].style, runs[r].text.substr(begin - rStart, end - begin), runs[r].href});
        rStart += runs[r].text.size();
        ++r;
    }
    return piece;
}

// The text of a long block, to be cut into pieces: the runs' text for paragraphs and list items
// (styled by the runs), the plain text for the others.
struct PieceSource {
    MarkdownBlockType type;
    std::string_view shown;
    const StyledRuns* runs;  // none for plain text
    const std::string& codeColor;
    BlockLineBreaks* breaks;  // none: cut by length alone
};

// Where the piece that starts at `start` ends: at its last line break, else where its last line
// starts when the text from `start` is laid out as the block is, else after its last blank, else (a
// word longer than a piece) at a character boundary. `run` and `runStart` locate `start` among the
// runs as `sliceRuns` leaves them; they are not moved here.
Cut cutPiece(const PieceSource& source, std::size_t start, std::size_t run, std::size_t runStart) {
    const std::string_view text = source.shown;
    const std::size_t limit = ChatViewText::kPieceLength;
    if (text.size() - start <= limit) return {text.size(), text.size(), false};
    // Never inside a UTF-8 sequence: back up to the byte that starts one.
    auto boundary = [&](std::size_t end) {
        while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        return end;
    };
    const std::string_view window = text.substr(start, limit);
    const auto lineBreak = window.rfind('\n');
    if (lineBreak != std::string_view::npos && lineBreak > 0)
        return {start + lineBreak, start + lineBreak + 1, true};
    if (source.breaks && source.breaks->knowsWidth()) {
        const std::size_t windowEnd = boundary(start + limit);
        StyledRuns windowRuns;
        if (source.runs) windowRuns = sliceRuns(*source.runs, start, windowEnd, run, runStart);
        const std::size_t lineStart =
            source.breaks->lastLineStart(source.type, text.substr(start, windowEnd - start),
                                         source.runs ? &windowRuns : nullptr, source.codeColor);
        if (lineStart > 0) return {start + lineStart, start + lineStart, false};
    }
    const auto blank = window.find_last_of(" \t");
    if (blank != std::string_view::npos) return {start + blank + 1, start + blank + 1, false};
    const std::size_t end = boundary(start + limit);
    return {end, end, false};
}

BlockRow blockRow(MarkdownBlockType type, double padding, QString plain, QString rich, bool continued,
                  bool continues, bool lineBreakBefore) {
    const qsizetype richLength = rich.size();
    return BlockRow{type,
                    continued,
                    continues,
                    lineBreakBefore,
                    false,
                    continued ? 0.0 : padding,
                    std::move(plain),
                    std::move(rich),
                    richLength};
}

}  // namespace

QVariantMap BlockRow::toMap(const QString& codeColor) const {
    return {{QStringLiteral("type"), typeName(type)},
            {QStringLiteral("text"), text},
            {QStringLiteral("richText"),
             richFromText ? qstring(ChatViewText::bubbleRichText(
                                MessageMarkdown::renderMarkdownText(utf8(text)), utf8(codeColor)))
                          : richText},
            {QStringLiteral("topPadding"), topPadding},
            {QStringLiteral("continued"), continued},
            {QStringLiteral("continues"), continues},
            {QStringLiteral("lineBreakBefore"), lineBreakBefore}};
}

QVariantList ChatViewText::toMaps(const BlockRowList& rows, const QString& codeColor) {
    QVariantList out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.toMap(codeColor));
    return out;
}

BlockLineBreaks::BlockLineBreaks(Settings settings) : settings_(std::move(settings)) {
    // As a text item of the bubble holds its text: no margin, no undo history.
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
}

std::size_t BlockLineBreaks::lastLineStart(MarkdownBlockType type, std::string_view window,
                                           const StyledRuns* runs, const std::string& codeColor) {
    double width = settings_.width;
    QFont font = settings_.textFont;
    QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    switch (type) {
        case MarkdownBlockType::heading:
            font = settings_.headingFont;
            break;
        case MarkdownBlockType::code:
            font = settings_.codeFont;
            width -= kCodeInset;
            wrap = QTextOption::WrapAnywhere;
            break;
        case MarkdownBlockType::bullet:
            width -= settings_.bulletIndent;
            break;
        default:
            break;
    }
    if (width <= 0 || window.empty()) return 0;
    const QString text = QString::fromUtf8(window.data(), static_cast<qsizetype>(window.size()));
    QTextOption option;
    option.setWrapMode(wrap);
    option.setUseDesignMetrics(true);
    document_.setDefaultFont(font);
    document_.setDefaultTextOption(option);
    document_.setTextWidth(width);
    if (runs)
        document_.setHtml(qstring(ChatViewText::bubbleRichText(*runs, codeColor)));
    else
        document_.setPlainText(text);
    (void)document_.size();  // lays the text out
    const QTextBlock block = document_.firstBlock();
    // Positions are those of the text only when the document holds it as one paragraph.
    if (document_.blockCount() != 1 || block.text() != text) return 0;
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2) return 0;
    const int lineStart = layout->lineAt(layout->lineCount() - 1).textStart();
    if (lineStart <= 0 || lineStart >= text.size()) return 0;
    return static_cast<std::size_t>(QStringView(text).left(lineStart).toUtf8().size());
}

ChatViewText::ChatViewText(QObject* parent) : QObject(parent) {}

std::string ChatViewText::bubbleRichText(const StyledRuns& runs, std::string_view codeColor) {
    return StyledRunMarkup::toRichText(runs, codeColor, BubbleFonts::codeSpanStyle());
}

QFont ChatViewText::bubbleTextFont() const {
    return BubbleFonts::text();
}

QFont ChatViewText::bubbleHeadingFont() const {
    return BubbleFonts::heading();
}

QFont ChatViewText::bubbleBulletFont() const {
    return BubbleFonts::bullet();
}

QFont ChatViewText::bubbleCodeFont() const {
    return BubbleFonts::code();
}

QVariantList ChatViewText::bubbleBlocks(const QString& text, bool isUserMessage,
                                        const QString& codeColor) const {
    return answerContained("ChatViewText", "laying out a bubble failed", QVariantList{},
                           [&]() -> QVariantList { return blockRows(text, isUserMessage, codeColor); });
}

QVariantList ChatViewText::blockRows(const QString& text, bool isUserMessage, const QString& codeColor,
                                     BlockLineBreaks* breaks) {
    // The whole message, however long: parsing and escaping are linear in it.
    const auto blocks = MessageMarkdown::parseBlocks(utf8(text), isUserMessage);
    const std::string color = utf8(codeColor);
    BlockRowList out;
    out.reserve(static_cast<qsizetype>(blocks.size()));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        appendBlockRows(out, blocks[i], i > 0 ? &blocks[i - 1] : nullptr, color, breaks);
    return toMaps(out, codeColor);
}

void ChatViewText::appendBlockRows(BlockRowList& out, const MarkdownBlock& block,
                                   const MarkdownBlock* previous, const std::string& color,
                                   BlockLineBreaks* breaks) {
    const MarkdownBlockType type = block.type;
    const double padding = MessageMarkdown::topPadding(block.type, previous);
    const bool styled = block.type == MarkdownBlockType::paragraph ||
                        block.type == MarkdownBlockType::bullet || block.type == MarkdownBlockType::numbered;
    const StyledRuns runs = styled ? MessageMarkdown::renderMarkdownText(block.text) : StyledRuns{};
    auto row = [&](QString plain, QString rich, bool continued, bool continues, bool lineBreakBefore) {
        return blockRow(type, padding, std::move(plain), std::move(rich), continued, continues,
                        lineBreakBefore);
    };
    // What the block shows, as one string: the runs' text, or the plain text.
    std::string shown;
    if (styled)
        for (const auto& run : runs) shown += run.text;
    else
        shown = block.text;
    if (shown.size() <= kPieceLength) {
        BlockRow one = row(qstring(block.text), QString(), false, false, false);
        if (styled) {
            // Only the markup's length is kept; a view that asks for the row has it made again.
            one.richFromText = true;
            one.richLength = utf16Length(bubbleRichText(runs, color));
        }
        out.push_back(std::move(one));
        return;
    }
    // A long block is shown as several items, each of a bounded length, so that no single item
    // takes long to lay out. Pieces are cut from what is shown (after the inline Markdown is read),
    // so a cut never changes a span's style. Pieces and runs both go forward: the walk over the runs
    // picks up where the last piece left it.
    std::size_t run = 0;
    std::size_t runStart = 0;  // where `run` starts in `shown`
    std::size_t start = 0;
    bool lineBreakBefore = false;
    const PieceSource source{block.type, shown, styled ? &runs : nullptr, color, breaks};
    while (start < shown.size()) {
        const auto cut = cutPiece(source, start, run, runStart);
        const QString rich =
            styled ? qstring(bubbleRichText(sliceRuns(runs, start, cut.end, run, runStart), color))
                   : QString();
        out.push_back(row(qstring(shown.substr(start, cut.end - start)), rich, start > 0,
                          cut.next < shown.size(), lineBreakBefore));
        lineBreakBefore = cut.lineBreak;
        start = cut.next;
    }
}

BlockRowList GrowingBlockRows::rows(const MessageBlockStream::GrowingBlock& block,
                                    const MarkdownBlock* previous, const std::string& color,
                                    BlockLineBreaks* breaks) {
    const double padding = MessageMarkdown::topPadding(block.type, previous);
    if (block.line != line_ || block.type != type_ || padding != padding_) {
        *this = GrowingBlockRows{};
        line_ = block.line;
        type_ = block.type;
        padding_ = padding;
    }
    kept_ = fixed_.size();
    const std::string& fixedShown = *block.fixedShown;
    const StyledRuns& fixedRuns = *block.fixedRuns;
    std::size_t total = fixedShown.size();
    for (const auto& run : block.moreRuns) total += run.text.size();
    if (total <= ChatViewText::kPieceLength && !block.partial) {
        // One row, as for any short block (no piece of it stays yet).
        BlockRowList out;
        ChatViewText::appendBlockRows(out, MarkdownBlock{block.type, block.text.value_or(std::string())},
                                      previous, color, breaks);
        kept_ = 0;
        return out;
    }
    const MarkdownBlockType type = block.type;
    // A piece stays once a whole piece's length of what follows it is known (where it ends depends
    // on nothing after that).
    const PieceSource fixedSource{block.type, fixedShown, &fixedRuns, color, breaks};
    while (fixedShown.size() - next_ > ChatViewText::kPieceLength) {
        const auto cut = cutPiece(fixedSource, next_, run_, runStart_);
        const auto rich =
            ChatViewText::bubbleRichText(sliceRuns(fixedRuns, next_, cut.end, run_, runStart_), color);
        fixed_.push_back(blockRow(type, padding, qstring(fixedShown.substr(next_, cut.end - next_)),
                                  qstring(rich), next_ > 0, true, lineBreak_));
        lineBreak_ = cut.lineBreak;
        next_ = cut.next;
    }
    if (block.partial) return fixed_;
    // The rest: the end of the fixed text, then what may still change.
    std::size_t run = run_;
    std::size_t runStart = runStart_;
    StyledRuns restRuns = sliceRuns(fixedRuns, next_, fixedShown.size(), run, runStart);
    std::string restShown = fixedShown.substr(next_);
    for (const auto& more : block.moreRuns) {
        restShown += more.text;
        if (more.style == RunStyle::plain && !restRuns.empty() && restRuns.back().style == RunStyle::plain)
            restRuns.back().text += more.text;
        else
            restRuns.push_back(more);
    }
    BlockRowList out = fixed_;
    std::size_t start = 0;
    bool lineBreak = lineBreak_;
    std::size_t r = 0;
    std::size_t rStart = 0;
    const PieceSource restSource{block.type, restShown, &restRuns, color, breaks};
    while (start < restShown.size()) {
        const auto cut = cutPiece(restSource, start, r, rStart);
        const auto rich = ChatViewText::bubbleRichText(sliceRuns(restRuns, start, cut.end, r, rStart), color);
        out.push_back(blockRow(type, padding, qstring(restShown.substr(start, cut.end - start)),
                               qstring(rich), next_ + start > 0, cut.next < restShown.size(), lineBreak));
        lineBreak = cut.lineBreak;
        start = cut.next;
    }
    return out;
}

QString ChatViewText::noteRichText(const QString& text, const QString& codeColor) const {
    return answerContained("ChatViewText", "making a note's text failed", QString(), [&]() -> QString {
        return qstring(StyledRunMarkup::toRichText(InlineMarkdown::parse(utf8(text)), utf8(codeColor)));
    });
}

int ChatViewText::characterCount(const QString& text) const {
    return answerContained("ChatViewText", "counting the characters failed", 0,
                           [&]() -> int { return static_cast<int>(text::characterCount(utf8(text))); });
}

QString ChatViewText::openableAddress(const QString& text) const {
    return answerContained("ChatViewText", "reading a web address failed", QString(), [&]() -> QString {
        auto address = WebLink::openableAddress(utf8(text));
        return address ? qstring(*address) : QString();
    });
}

QVariantMap ChatViewText::quickReplyChoice(const QString& label, const QVariant& url) const {
    return answerContained(
        "ChatViewText", "reading a quick reply failed", QVariantMap{}, [&]() -> QVariantMap {
            std::optional<std::string> address;
            if (url.isValid() && !url.isNull() && url.canConvert<QString>() && !url.toString().isEmpty())
                address = utf8(url.toString());
            const auto choice = QuickReplyChoice::forOption(utf8(label), address);
            return {{"opensAddress", choice.kind == QuickReplyChoice::Kind::openAddress},
                    {"text", qstring(choice.text)}};
        });
}

QVariantList ChatViewText::shownOptions(const QVariant& options) const {
    return answerContained(
        "ChatViewText", "listing the quick replies failed", QVariantList{}, [&]() -> QVariantList {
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
        });
}

QString ChatViewText::string(const QString& language, const QString& key) const {
    return answerContained("ChatViewText", "reading a text of the chat failed", QString(), [&]() -> QString {
        const auto parsed = ChatStrings::keyFromRaw(utf8(key));
        if (!parsed) return key;
        return qstring(stringsFor(language)[*parsed]);
    });
}

QString ChatViewText::tooLong(const QString& language, int max) const {
    return answerContained("ChatViewText", "reading a text of the chat failed", QString(),
                           [&]() -> QString { return qstring(stringsFor(language).tooLong(max)); });
}

QString ChatViewText::sentWithPlayback(const QString& language, const QString& note) const {
    return answerContained("ChatViewText", "reading a text of the chat failed", QString(), [&]() -> QString {
        return qstring(stringsFor(language).sentWithPlayback(utf8(note)));
    });
}

}  // namespace velmora
