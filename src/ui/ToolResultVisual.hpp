#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <string>

namespace velmora {

// Converts a completed tool call's JSON result into a plain map describing the visual drawn in the
// expanded card: meters and band bars (audio analysis), one of four "show_visual" diagrams, the
// chain of a track, tiles for parameters, or the list of tracks. Undecodable or unsuccessful
// results map to an empty map, so nothing is drawn. QML singleton "ToolResultVisuals".
//
// The map's "kind" says which drawing: "audioAnalysis" (meterTracks, spectrumRows), "stereoField"
// (rows, height), "spectrumCurve" (trackName, bands, height), "overlapCurve" (tracks, height),
// "levelsCompare" (rows, height), "pluginChain" (trackName, slots), "parameters" (header, rows of
// tiles) or "trackList" (tracks).
class ToolResultVisual : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    static QVariantMap describe(const std::string& toolName, const std::string& resultJSON);
    Q_INVOKABLE QVariantMap describe(const QString& toolName, const QString& resultJSON) const;

    // "%+.1f dB tilt", and the colour of that text as "#aarrggbb".
    static QString tiltText(double tiltDb);
    static QString tiltColor(double tiltDb);
    // The colour of band bar `index` (sub to air) as "#aarrggbb".
    static QString barColor(int index);
    Q_INVOKABLE QString bandColor(int index) const;
};

}  // namespace velmora
