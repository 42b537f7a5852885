#pragma once

#include <QSortFilterProxyModel>

namespace velmora {

// The rows the transcript draws of the view model's transcript items: messages of the roles the
// chat shows (user, assistant, update), tool-call groups and thinking rows; while a reply is being
// revealed, the newest assistant message is left out, since the streaming bubble shows it. Reads
// the source's roles by name: "kind" ("message", "toolCallGroup", "thinking") and "messageRole"
// (the message's role). Lives on the GUI thread.
class TranscriptRowFilter : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)

  public:
    explicit TranscriptRowFilter(QObject* parent = nullptr);

    bool streaming() const { return streaming_; }
    void setStreaming(bool streaming);
    void setSourceModel(QAbstractItemModel* model) override;

  signals:
    void streamingChanged();

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    void sourceChanged();
    // The newest source row that is an assistant message, or -1; walks from the end and stops there.
    int findNewestAssistantRow() const;
    QString kindAt(int row) const;
    QString roleAt(int row) const;

    bool streaming_ = false;
    int kindRole_ = -1;
    int roleRole_ = -1;
    int hiddenRow_ = -1;
};

}  // namespace velmora
