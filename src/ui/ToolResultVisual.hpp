#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <string>

namespace velmora {

// Turns a finished tool call's JSON result into the plain description of the drawing shown under
// its opened card: level meters and band bars for an audio analysis, one of four diagrams for
// "show_visual", a track's plug-in chain, a plug-in's parameter tiles or the track list. Anything
// that does not decode, or a result that does not report success, gives an empty map (nothing
// drawn). Registered for QML as the "ToolResultVisuals" singleton.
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
    Q_INVOKABLE QString bandColor(int index) const { return barColor(index); }
};

}  // namespace velmora
