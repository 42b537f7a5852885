#include "ui/QuickViews.hpp"

#include <QQmlEngine>

namespace velmora::QuickViews {

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QUrl viewUrl(const QString& viewName) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Velmora/%1.qml").arg(viewName));
}

}  // namespace velmora::QuickViews
