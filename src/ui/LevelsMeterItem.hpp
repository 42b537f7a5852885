#pragma once

#include <QQuickPaintedItem>
#include <QVariantList>

namespace velmora {

// QQuickPaintedItem for per-track level bars on a dB scale, coloured by zone (green/yellow/red),
// each with a numeric readout, plus a dashed target marker. `tracks` is a list of
// {"name", "levelDb"} maps; implicit height grows with the track count.
class LevelsMeterItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariantList tracks READ tracks WRITE setTracks NOTIFY changed)
    Q_PROPERTY(double targetDb READ targetDb WRITE setTargetDb NOTIFY changed)

  public:
    explicit LevelsMeterItem(QQuickItem* parent = nullptr);

    QVariantList tracks() const { return tracks_; }
    void setTracks(const QVariantList& tracks);
    // A target that is not a finite number draws no target line.
    double targetDb() const { return targetDb_; }
    void setTargetDb(double targetDb);

    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    QVariantList tracks_;
    double targetDb_ = -14;
};

}  // namespace velmora
