#pragma once

#include <QQuickPaintedItem>
#include <QVariantList>

namespace velmora {

// The painted level meter: a dB scale, one bar per track split into green, yellow and red zones,
// a readout per row and a dashed target line. `tracks` holds maps of "name" and "levelDb"; the
// item's implicit height follows the number of tracks.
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
