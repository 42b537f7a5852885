#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>

namespace velmora {

// The painted spectrum curve of one track: its five band ratios as a smooth curve on a
// logarithmic frequency axis, with a dot, a percentage and a band name per band.
class SpectrumCurveItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString trackName READ trackName WRITE setTrackName NOTIFY changed)
    Q_PROPERTY(QVariantList bands READ bands WRITE setBands NOTIFY changed)

  public:
    explicit SpectrumCurveItem(QQuickItem* parent = nullptr);

    QString trackName() const { return trackName_; }
    void setTrackName(const QString& name);
    QVariantList bands() const { return bands_; }
    void setBands(const QVariantList& bands);

    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    QString trackName_;
    QVariantList bands_;
};

}  // namespace velmora
