#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <memory>
#include <vector>

namespace velmora {

// A run of at most `BubbleBlocksModel::kRowsPerGroup` consecutive blocks of a bubble, as a list
// model with one role, "block" (the map that `ChatText.bubbleBlocks` gives). Filled and changed
// only by its `BubbleBlocksModel`.
class BubbleBlockGroup : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit BubbleBlockGroup(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qsizetype size() const { return rows_.size(); }
    const QVariant& at(qsizetype row) const { return rows_[row]; }
    void setRow(qsizetype row, const QVariant& value);
    void append(const QVariantList& rows);
    void truncate(qsizetype size);

  private:
    QVariantList rows_;
};

// The Markdown blocks of one chat bubble, as a list model of groups of blocks (one role, "group":
// a `BubbleBlockGroup`), so that the view holds a short column of groups, each a short column of
// blocks, and adding blocks never makes it place every block of a long reply again. When the text
// changes, a row whose block stays the same is left alone, so its item and its laid-out text are
// kept: while a long reply is revealed a few characters at a time, only the growing last block is
// laid out again, not the whole reply. New rows are added in batches, one per turn of the event
// loop, each of at most `kRowsPerTurn` rows and `kCharactersPerTurn` characters of text and markup
// (a longer row goes in alone; the parser cuts a long block into rows of a bounded length), so that
// a reply of any length fills in while the window goes on drawing and taking input.
// Lives on the GUI thread.
class BubbleBlocksModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isUser READ isUser WRITE setIsUser NOTIFY isUserChanged)
    Q_PROPERTY(QString codeColor READ codeColor WRITE setCodeColor NOTIFY codeColorChanged)
    // Whether rows of the current text are still to come.
    Q_PROPERTY(bool filling READ filling NOTIFY fillingChanged)

  public:
    static constexpr qsizetype kRowsPerTurn = 100;
    static constexpr qsizetype kCharactersPerTurn = 20'000;
    static constexpr qsizetype kRowsPerGroup = 100;
    // The characters a row counts for in a batch: its text and its markup.
    static qsizetype rowCharacters(const QVariant& row);

    explicit BubbleBlocksModel(QObject* parent = nullptr);
    ~BubbleBlocksModel() override;

    QString text() const { return text_; }
    void setText(const QString& text);
    bool isUser() const { return isUser_; }
    void setIsUser(bool isUser);
    QString codeColor() const { return codeColor_; }
    void setCodeColor(const QString& color);
    bool filling() const { return shown_ < target_.size(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void textChanged();
    void isUserChanged();
    void codeColorChanged();
    void fillingChanged();

  private:
    // Parses the text again and tells the view only what differs from the rows it has.
    void update();
    // Adds the next batch of rows still to come, and asks for another turn while some remain.
    void fill();
    void insertBatch();
    // Appends rows to the last group, and groups after it as each fills up.
    void append(const QVariantList& rows);

    QString text_;
    bool isUser_ = false;
    QString codeColor_;
    std::vector<std::unique_ptr<BubbleBlockGroup>> groups_;  // what the view has
    qsizetype shown_ = 0;                                    // rows in all groups
    QVariantList target_;                                    // every row of the current text
    bool fillQueued_ = false;
    bool reportedFilling_ = false;
};

}  // namespace velmora
