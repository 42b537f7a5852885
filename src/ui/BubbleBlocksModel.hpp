#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <memory>
#include <vector>

#include "ui/ChatViewText.hpp"
#include "ui/MessageMarkdown.hpp"

namespace velmora {

class BubbleBlocksModel;

// A run of at most `BubbleBlocksModel::kRowsPerGroup` consecutive blocks of a bubble, as a list
// model with one role, "block" (the map that `ChatText.bubbleBlocks` gives). A view of its owner's
// rows: it holds none of its own. Changed only by its `BubbleBlocksModel`.
class BubbleBlockGroup : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    // The group of the owner's rows from `first` on.
    BubbleBlockGroup(const BubbleBlocksModel& owner, qsizetype first, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qsizetype size() const { return size_; }
    // Tells the view that the row at `row` changed.
    void rowChanged(qsizetype row);
    // The owner has `more` rows after those of the group, which become its own.
    void grow(qsizetype more);
    void truncate(qsizetype size);
    // Tells the view that every row changed (their markup follows a new colour).
    void refreshAll();
    int count() const { return static_cast<int>(size_); }
    // About how tall the group's blocks are at `width` points, from the length of their text, for
    // the bubble to hold their place before their items are made.
    double estimatedHeight(double width) const;

  signals:
    void countChanged();

  private:
    const BubbleBlocksModel& owner_;
    qsizetype first_;
    qsizetype size_ = 0;
};

// The Markdown blocks of one chat bubble, in groups of at most `kRowsPerGroup` consecutive rows
// (each a `BubbleBlockGroup`). The bubble makes items only for the groups near the part of it on
// screen; elsewhere a group is only a place in a column, held here: the height its blocks had at
// the column's width, or an estimate until they have been made. As a list model, it holds the
// groups to make, in order (roles "group", the `BubbleBlockGroup`, and "groupIndex"), and says where
// each stands (`groupTop`) and how tall the column is, so that a reply of many thousands of
// groups costs the view no more than a short one. Groups are made in the turn their rows arrive
// when they are near, and follow the view a turn after it moves.
//
// The text is read as it grows: while a reply is revealed a few characters at a time, the lines
// already read are not read again, only what a later character can still change (the unfinished
// last line, an open code block), and rows that stay the same keep their items. However long a
// text, a turn of the event loop reads at most `kBytesReadPerTurn` bytes of it and adds at most
// `kRowsPerTurn` rows and `kCharactersPerTurn` characters to the view where groups may be made (a
// longer row goes in alone; the parser cuts a long block into rows of a bounded length), and below
// that part every row read so far, which gets no items; the rest follows turn by turn, so
// a reply of any length fills in while the window goes on drawing and taking input. Once it has
// caught up, its rows are those of a full parse of the text. Given the width and fonts of the
// bubble's text, a long block is cut where one of its lines ends at that width, so its rows read as
// the block laid out whole; when they change, the text is read again (the rows shown stay until
// their new ones come). Lives on the GUI thread.
class BubbleBlocksModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isUser READ isUser WRITE setIsUser NOTIFY isUserChanged)
    Q_PROPERTY(QString codeColor READ codeColor WRITE setCodeColor NOTIFY codeColorChanged)
    // Whether rows of the current text are still to come.
    Q_PROPERTY(bool filling READ filling NOTIFY fillingChanged)
    // How the bubble lays out its blocks' text (see `BlockLineBreaks::Settings`).
    Q_PROPERTY(qreal textWidth READ textWidth WRITE setTextWidth NOTIFY layoutChanged)
    Q_PROPERTY(QFont textFont READ textFont WRITE setTextFont NOTIFY layoutChanged)
    Q_PROPERTY(QFont headingFont READ headingFont WRITE setHeadingFont NOTIFY layoutChanged)
    Q_PROPERTY(QFont codeFont READ codeFont WRITE setCodeFont NOTIFY layoutChanged)
    Q_PROPERTY(qreal bulletIndent READ bulletIndent WRITE setBulletIndent NOTIFY layoutChanged)
    Q_PROPERTY(int rowsPerGroup READ rowsPerGroup CONSTANT)
    // The part of the column of groups whose groups are made (the part on screen and a margin), in
    // the column's coordinates, and the width the column lays its groups out at.
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewBottom READ viewBottom WRITE setViewBottom NOTIFY viewChanged)
    Q_PROPERTY(qreal columnWidth READ columnWidth WRITE setColumnWidth NOTIFY columnWidthChanged)
    // The column's height: every group's, made or not. Changes with every move of a group's place
    // (as `placesRevision` does).
    Q_PROPERTY(qreal columnHeight READ columnHeight NOTIFY placesChanged)
    Q_PROPERTY(int placesRevision READ placesRevision NOTIFY placesChanged)
    // The widest natural width of the blocks made so far in the groups there are.
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)

  public:
    static constexpr qsizetype kRowsPerTurn = 100;
    static constexpr qsizetype kCharactersPerTurn = 20'000;
    static constexpr qsizetype kRowsPerGroup = 25;

    explicit BubbleBlocksModel(QObject* parent = nullptr);
    ~BubbleBlocksModel() override;

    QString text() const { return text_; }
    void setText(const QString& text);
    bool isUser() const { return isUser_; }
    void setIsUser(bool isUser);
    QString codeColor() const { return codeColor_; }
    void setCodeColor(const QString& color);
    bool filling() const { return working(); }
    qreal textWidth() const { return layout_.width; }
    void setTextWidth(qreal width);
    QFont textFont() const { return layout_.textFont; }
    void setTextFont(const QFont& font);
    QFont headingFont() const { return layout_.headingFont; }
    void setHeadingFont(const QFont& font);
    QFont codeFont() const { return layout_.codeFont; }
    void setCodeFont(const QFont& font);
    qreal bulletIndent() const { return layout_.bulletIndent; }
    void setBulletIndent(qreal indent);
    const BlockLineBreaks::Settings& layout() const { return layout_; }
    void setLayout(const BlockLineBreaks::Settings& layout);
    // Bytes of lines read in one turn: of finished lines, or of a long last line.
    static constexpr std::size_t kBytesReadPerTurn = 16 * 1024;
    // Bytes of finished lines read in one turn while more of the text is there to read than what a
    // later character can still change.
    static constexpr std::size_t kFinishedLineBytesReadPerTurn = 64 * 1024;
    // Characters of the text given to the reader in one turn.
    static constexpr qsizetype kCharactersFedPerTurn = 64 * 1024;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Every row of the text as it stands (those still to come into the view included); for checks.
    QVariantList rows() const;

    // A selection over the rows the view has, given as rows and positions (characters of what a row
    // shows). The first and the last row of the block that the row at `row` is part of (a long
    // block comes as several rows).
    Q_INVOKABLE int blockFirstRow(int row) const;
    Q_INVOKABLE int blockLastRow(int row) const;
    // What a row shows, in characters.
    Q_INVOKABLE int rowLength(int row) const;
    // The text from one position to another of one block's rows, as the block shows it: its rows
    // joined, with a line feed where a cut stands for one.
    Q_INVOKABLE QString selectedText(int fromRow, int fromPos, int toRow, int toPos) const;
    // Puts that text on the clipboard.
    Q_INVOKABLE void copySelectedText(int fromRow, int fromPos, int toRow, int toPos) const;
    int rowsPerGroup() const { return static_cast<int>(kRowsPerGroup); }
    // The row the view has at `row`, none beyond them.
    const BlockRow* shownRow(qsizetype row) const;

    // Every group of rows the view has, made or not.
    qsizetype groupCount() const { return static_cast<qsizetype>(groups_.size()); }
    const BubbleBlockGroup* group(qsizetype index) const {
        return groups_[static_cast<std::size_t>(index)].get();
    }
    // Whether the groups made are those near the view, as their places stand now.
    bool followsView() const;

    qreal viewTop() const { return viewTop_; }
    void setViewTop(qreal top);
    qreal viewBottom() const { return viewBottom_; }
    void setViewBottom(qreal bottom);
    qreal columnWidth() const { return columnWidth_; }
    void setColumnWidth(qreal width);
    qreal columnHeight() const;
    int placesRevision() const { return placesRevision_; }
    qreal naturalWidth() const { return naturalWidth_; }
    // Where the group at `index` starts in the column. (`revision` is read only so that a binding
    // follows the places.)
    Q_INVOKABLE qreal groupTop(int index, int revision) const;
    // A made group's blocks are laid out `height` tall at the column's width.
    Q_INVOKABLE void setMadeHeight(int index, qreal height);
    // A block of a made group is `width` wide at its natural width.
    Q_INVOKABLE void noteNaturalWidth(int index, qreal width);
    // What a group's estimate reads of the fonts the blocks are drawn in (`layout`).
    struct LineMeasures {
        double textLine = 0;  // the height of a line of a paragraph or list item
        double headingLine = 0;
        double codeLine = 0;
        // The advance of an average character of running text, and of a code character.
        double textAdvance = 0;
        double headingAdvance = 0;
        double codeAdvance = 0;
    };
    const LineMeasures& lineMeasures() const { return measures_; }

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void textChanged();
    void isUserChanged();
    void codeColorChanged();
    void fillingChanged();
    void layoutChanged();
    void viewChanged();
    void columnWidthChanged();
    void placesChanged();
    void naturalWidthChanged();

  private:
    // Where a group stands in the column, and what is known of its height.
    struct Place {
        qreal madeHeight = -1;  // as its blocks were last laid out, at `madeAtWidth`
        qreal madeAtWidth = -1;
        qreal estimate = -1;  // at `estimateWidth`; below zero when its rows changed since
        qreal estimateWidth = -1;
        qreal widest = 0;      // the widest natural width of its blocks made so far
        bool laidOut = false;  // its made blocks have been laid out since they were made
    };
    // A group's height as its place counts it.
    qreal placeHeight(std::size_t index) const;
    // The group's height may have changed: the places from it on are worked out again when read.
    void placeMoved(qsizetype index);
    // Works out the places that moved (when any did) and tells the view.
    void settlePlaces();
    void computePlaces() const;
    // The groups near the view, as a range.
    std::pair<qsizetype, qsizetype> nearGroups() const;
    // Makes the groups near the view and lets the others go.
    void follow();
    void followLater();
    // The rows of the group at `index` changed.
    void groupChanged(qsizetype index);
    // Groups from `count` on are gone.
    void dropGroupsFrom(std::size_t count);

    // Starts over from an empty text (the text was replaced, not extended, or the style changed).
    void restart();
    // Reads what the text holds within one turn's budget and tells the view what changed.
    void step();
    // Adds the next batch of rows still to come, and asks for another turn while work remains.
    void fill();
    void insertBatch();
    // Gives the view the next rows still to come: one at least, and then as many as fit in `maxRows`
    // rows and `maxCharacters` characters.
    void insertRows(qsizetype maxRows, qsizetype maxCharacters);
    void queueTurn();
    // Gives the view the next `rows` rows (already among the shown rows): in the last group, and in
    // groups after it as each fills up.
    void append(qsizetype rows);
    qsizetype targetSize() const { return keptRows_ + tailRows_.size(); }
    const BlockRow& target(qsizetype row) const {
        return row < keptRows_ ? readRows_[row] : tailRows_[row - keptRows_];
    }
    // Whether every character of the text has been given to the reader and read.
    bool readAll() const { return fed_ >= text_.size() && stream_.caughtUp(); }
    bool working() const { return shown_ < targetSize() || !readAll(); }
    // Gives the reader the next part of the text.
    void feed();
    BlockLineBreaks* breaks() const { return breaks_.get(); }
    // Takes the rows the view has out of `readRows_`, which is about to change.
    void keepShownRowsApart();

    QString text_;
    bool isUser_ = false;
    QString codeColor_;
    std::vector<std::unique_ptr<BubbleBlockGroup>> groups_;
    // The rows the view has, in all groups: those before `shownRead_` are the rows of `readRows_`
    // (held once), the others are `shownRest_`.
    qsizetype shown_ = 0;
    qsizetype shownRead_ = 0;
    BlockRowList shownRest_;
    // The text read so far, and the rows of its blocks: those of the lines read (which never change)
    // and those of what the end of the text may still change.
    MessageBlockStream stream_;
    BlockRowList readRows_;
    std::size_t rowsBuiltFor_ = 0;            // read blocks whose rows are in `readRows_`
    std::vector<qsizetype> readBlockRowEnd_;  // where each read block's rows end in `readRows_`
    qsizetype keptRows_ = 0;                  // rows of `readRows_` in the current list
    BlockRowList tailRows_;
    GrowingBlockRows growingRows_;  // the pieces of a long last line being revealed
    qsizetype firstUnsure_ = 0;     // shown rows from here on are compared at the next step
    bool turnQueued_ = false;
    bool reportedFilling_ = false;
    BlockLineBreaks::Settings layout_;
    LineMeasures measures_;
    std::unique_ptr<BlockLineBreaks> breaks_;  // none while the width is not known
    bool hasCuts_ = false;                     // some block of the text is cut into rows
    bool keepShown_ = false;                   // rows shown stay until the text is read again
    qsizetype fed_ = 0;                        // characters of `text_` given to the reader

    mutable std::vector<Place> places_;  // (estimates are worked out when read)
    mutable std::vector<qreal> ends_;    // where each group ends in the column
    mutable qsizetype placesFrom_ = 0;   // `ends_` holds from here on places that moved
    mutable bool placesDiffer_ = false;  // some end in `ends_` moved since the view was last told
    qsizetype madeFirst_ = 0;            // the made groups, the model's rows
    qsizetype madeEnd_ = 0;
    qreal viewTop_ = 0;
    qreal viewBottom_ = 0;
    qreal columnWidth_ = 0;
    qreal naturalWidth_ = 0;
    int placesRevision_ = 0;
    bool placesPending_ = false;  // places moved since the view was last told
    bool complete_ = false;
    QTimer followTimer_;
};

}  // namespace velmora
