#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

namespace velmora {

// The Markdown blocks of one chat bubble as a list model (one role, "block": the map that
// `ChatText.bubbleBlocks` gives). When the text changes, a row whose block stays the same is left
// alone, so its item and its laid-out text are kept: while a long reply is revealed a few
// characters at a time, only the growing last block is laid out again, not the whole reply. New
// rows are added in batches, one per turn of the event loop (the first `kRowsPerTurn`, then half as
// many again as there are), so that a reply of thousands of blocks fills in while the window goes on
// drawing and taking input.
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

    explicit BubbleBlocksModel(QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    bool isUser() const { return isUser_; }
    void setIsUser(bool isUser);
    QString codeColor() const { return codeColor_; }
    void setCodeColor(const QString& color);
    bool filling() const { return rows_.size() < target_.size(); }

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

    QString text_;
    bool isUser_ = false;
    QString codeColor_;
    QVariantList rows_;    // what the view has
    QVariantList target_;  // every row of the current text
    bool fillQueued_ = false;
    bool reportedFilling_ = false;
};

}  // namespace velmora
