#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

namespace velmora {

// Where the views of the QML module "Velmora" are found, for the application and the tests alike.
namespace QuickViews {

// Adds the module's import path to an engine; the application's font is the system font from then on.
void prepareEngine(QQmlEngine& engine);
// The address of one view, "DidadiradRootView" → qrc:/qt/qml/Velmora/DidadiradRootView.qml.
QUrl viewUrl(const QString& viewName);

}  // namespace QuickViews

}  // namespace velmora
