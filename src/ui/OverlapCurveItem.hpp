#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>

namespace velmora {

// The painted overlap diagram: two or more tracks' frequency-balance curves on one axis, the
// region they share, a legend and an optional shaded frequency range. `tracks` holds maps of
// "name" and "bands" (five ratios, sub to air).
class OverlapCurveItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariantList tracks READ tracks WRITE setTracks NOTIFY changed)
    Q_PROPERTY(QString overlapRange READ overlapRange WRITE setOverlapRange NOTIFY changed)

  public:
    explicit OverlapCurveItem(QQuickItem* parent = nullptr);

    QVariantList tracks() const { return tracks_; }
    void setTracks(const QVariantList& tracks);
    QString overlapRange() const { return overlapRange_; }
    void setOverlapRange(const QString& range);

    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    QVariantList tracks_;
    QString overlapRange_;
};

}  // namespace velmora
