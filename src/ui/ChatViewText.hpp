#pragma once

#include <cstddef>

#include <QFont>
#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <string>

#include "ui/BubbleFonts.hpp"
#include "ui/MarkdownBlock.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/StyledRun.hpp"

namespace velmora {

// How a bubble lays out the text of its blocks, so that a long block is cut into rows where one of
// its lines ends anyway: laid out at the bubble's width, the rows then read as the whole block
// would, with no short line before a cut. Without a width the cuts fall by length alone.
class BlockLineBreaks {
  public:
    struct Settings {
        double width = 0;                      // the width of a block's text; 0 or less: not known
        QFont textFont = BubbleFonts::text();  // paragraphs and list items
        QFont headingFont = BubbleFonts::heading();
        QFont codeFont = BubbleFonts::code();
        double bulletIndent = 0;  // where a list item's text starts after its bullet
        bool operator==(const Settings&) const = default;
    };
    // The space a code block's text leaves on its two sides within the block.
    static constexpr double kCodeInset = 20;

    explicit BlockLineBreaks(Settings settings);
    const Settings& settings() const { return settings_; }
    bool knowsWidth() const { return settings_.width > 0; }
    // Where the last line starts, in bytes of `window`, when `window` is the start of what a block
    // of `type` shows (styled by `runs` for paragraphs and list items) laid out as the block is;
    // 0 when it makes one line.
    std::size_t lastLineStart(MarkdownBlockType type, std::string_view window, const StyledRuns* runs,
                              const std::string& codeColor);

  private:
    Settings settings_;
    QTextDocument document_;
};

// One row of a bubble's blocks as the bubble keeps it: the fields of the map that
// `ChatViewText::bubbleBlocks` gives, held as they are (a long reply has hundreds of thousands of
// rows, and a map spends a node and a key on each field). The markup of a paragraph or list item
// shown in one row is made again from its text when a view asks for the row (it is about three
// times as long as the text); only its length is kept. `toMap` gives the map a view reads.
struct BlockRow {
    MarkdownBlockType type = MarkdownBlockType::paragraph;
    bool continued = false;
    bool continues = false;
    bool lineBreakBefore = false;
    bool richFromText = false;  // `richText` is not held: it is the markup of `text`
    double topPadding = 0;
    QString text;
    QString richText;
    qsizetype richLength = 0;  // the markup's length, held or not

    QVariantMap toMap(const QString& codeColor) const;
    // The characters it counts for in a batch of rows: its text and its markup.
    qsizetype characters() const { return text.size() + richLength; }
    bool operator==(const BlockRow&) const = default;
};
using BlockRowList = QList<BlockRow>;

// What the chat views ask of C++ about text: the bubble's Markdown blocks as escaped rich text, a
// plan note's inline Markdown, user-perceived character counts, the chat strings in the chat's
// language and the link rule for addresses. Exposed to QML as the singleton `ChatText`; stateless,
// so one instance serves every view on the GUI thread.
class ChatViewText : public QObject {
    Q_OBJECT
    // The fonts of a bubble's blocks (`BubbleFonts`): paragraphs and list items, headings, a list
    // item's bullet and code blocks.
    Q_PROPERTY(QFont bubbleTextFont READ bubbleTextFont CONSTANT)
    Q_PROPERTY(QFont bubbleHeadingFont READ bubbleHeadingFont CONSTANT)
    Q_PROPERTY(QFont bubbleBulletFont READ bubbleBulletFont CONSTANT)
    Q_PROPERTY(QFont bubbleCodeFont READ bubbleCodeFont CONSTANT)

  public:
    explicit ChatViewText(QObject* parent = nullptr);

    QFont bubbleTextFont() const;
    QFont bubbleHeadingFont() const;
    QFont bubbleBulletFont() const;
    QFont bubbleCodeFont() const;
    // The markup of a bubble's paragraph or list item styled by `runs`: code spans in the bubble's
    // code-span font and `codeColor`.
    static std::string bubbleRichText(const StyledRuns& runs, std::string_view codeColor);

    // The blocks of one message, each a map: "type" (paragraph, heading, bullet, numbered, code,
    // spacer), "text" (plain, for headings and code), "richText" (escaped markup with bold and code
    // spans, for paragraphs and list items) and "topPadding" (points above the block).
    // A block that shows more than `kPieceLength` bytes (UTF-8) is given as several maps of the same
    // type, cut at a line break, else (given the bubble's `BlockLineBreaks`) where a line of the
    // laid-out block starts, else after a blank, else between characters: "continued" marks
    // every map after the first (no top padding), "continues" every map but the last, and
    // "lineBreakBefore" a map whose cut stands for a line break of the text (left out of both maps).
    // Such a map's "text" is what it shows (for list items and paragraphs: the text with its inline
    // Markdown read). "continued", "continues" and "lineBreakBefore" are false on every other map.
    Q_INVOKABLE QVariantList bubbleBlocks(const QString& text, bool isUserMessage,
                                          const QString& codeColor) const;
    static QVariantList blockRows(const QString& text, bool isUserMessage, const QString& codeColor,
                                  BlockLineBreaks* breaks = nullptr);
    // Appends the rows of one block, given the block before it (none for the first) and the code
    // colour as UTF-8.
    static void appendBlockRows(BlockRowList& out, const MarkdownBlock& block, const MarkdownBlock* previous,
                                const std::string& codeColor, BlockLineBreaks* breaks = nullptr);
    static QVariantList toMaps(const BlockRowList& rows, const QString& codeColor);
    static constexpr std::size_t kPieceLength = 2000;
    // A plan note's inline Markdown as escaped markup; links only to checked web addresses.
    Q_INVOKABLE QString noteRichText(const QString& text, const QString& codeColor) const;
    // User-perceived characters (grapheme clusters).
    Q_INVOKABLE int characterCount(const QString& text) const;
    // The address as written when it is an http or https address with a host; empty otherwise.
    Q_INVOKABLE QString openableAddress(const QString& text) const;
    // What choosing a quick reply does: {"opensAddress": bool, "text": address or label}.
    Q_INVOKABLE QVariantMap quickReplyChoice(const QString& label, const QVariant& url) const;
    // The first shown quick replies (at most four) of a list of options.
    Q_INVOKABLE QVariantList shownOptions(const QVariant& options) const;

    // The chat strings: a key's text in the language given by its two-letter code (English for an
    // unknown code); the key's name for an unknown key.
    Q_INVOKABLE QString string(const QString& language, const QString& key) const;
    Q_INVOKABLE QString tooLong(const QString& language, int max) const;
    Q_INVOKABLE QString sentWithPlayback(const QString& language, const QString& note) const;
    // The song-brief strip's text: the brief trimmed of blanks and line breaks, cut to its first 80
    // characters; empty for a brief of blanks only (no strip then).
    Q_INVOKABLE QString briefStripText(const QString& brief) const;
    static constexpr int kBriefStripLength = 80;
};

// The maps of a long paragraph or list item whose text grows at its end (the last line of a reply
// being revealed), as `ChatViewText::appendBlockRows` gives them: the pieces that can no longer
// change are made once, and only those after them again at each call.
class GrowingBlockRows {
  public:
    BlockRowList rows(const MessageBlockStream::GrowingBlock& block, const MarkdownBlock* previous,
                      const std::string& codeColor, BlockLineBreaks* breaks = nullptr);
    // How many of the maps the last call gave are the very maps of the call before it.
    qsizetype keptRows() const { return kept_; }

  private:
    std::uint64_t line_ = 0;
    MarkdownBlockType type_ = MarkdownBlockType::paragraph;
    double padding_ = -1;
    BlockRowList fixed_;      // the rows of the pieces that stay
    std::size_t next_ = 0;    // where the piece after them starts in the shown text
    bool lineBreak_ = false;  // whether the cut before it stands for a line break
    std::size_t run_ = 0;     // the run that holds `next_`, and where it starts
    std::size_t runStart_ = 0;
    qsizetype kept_ = 0;
};

}  // namespace velmora
