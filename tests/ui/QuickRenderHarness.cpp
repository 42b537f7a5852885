#include "QuickRenderHarness.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "ui/QuickViews.hpp"

namespace velmora::testing {

void QuickRenderHarness::ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the test program: Qt must not be torn down between tests.
    new QGuiApplication(argc, argv);
}

QuickRenderHarness::QuickRenderHarness() {
    ensureApplication();
}

QuickRenderHarness::~QuickRenderHarness() = default;

bool QuickRenderHarness::load(const QString& viewName, const QVariantMap& properties, int width, int height) {
    view_ = std::make_unique<QQuickView>();
    QuickViews::prepareEngine(*view_->engine());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setInitialProperties(properties);
    view_->resize(width, height);
    view_->setSource(QuickViews::viewUrl(viewName));
    errors_.clear();
    for (const auto& error : view_->errors()) errors_ += error.toString() + "\n";
    if (view_->status() != QQuickView::Ready || !view_->rootObject()) return false;
    view_->show();
    return true;
}

QObject* QuickRenderHarness::root() const {
    return view_ ? static_cast<QObject*>(view_->rootObject()) : nullptr;
}

QObject* QuickRenderHarness::find(const QString& objectName) const {
    QObject* r = root();
    return r ? r->findChild<QObject*>(objectName) : nullptr;
}

QImage QuickRenderHarness::grab() {
    QCoreApplication::processEvents();
    return view_ ? view_->grabWindow() : QImage();
}

std::filesystem::path QuickRenderHarness::screensFolder() {
    std::filesystem::path folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path QuickRenderHarness::writeScreenshot(const QString& name) {
    auto path = screensFolder() / (name.toStdString() + ".png");
    grab().save(QString::fromStdString(path.string()), "PNG");
    return path;
}

}  // namespace velmora::testing
