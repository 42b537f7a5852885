#pragma once

// The application as the program builds it, on Qt's offscreen platform, with a fresh profile and
// its user defaults in memory: what a window or end-to-end test drives is what a user runs.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "adapters/MemoryDefaults.hpp"
#include "app/AppDelegate.hpp"
#include "app/ServiceGraph.hpp"
#include "assembly/Application.hpp"
#include "sim/demo/DemoSession.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"

namespace velmora::testing {

inline void ensureWidgetApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the test program: Qt must not be torn down between tests.
    new QApplication(argc, argv);
}

// Any object below `root` by name, through object children and visual children alike (Loader and
// Repeater items, menus); an item that is both is searched once.
inline QObject* findNamed(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children())
        if (auto* found = findNamed(child, name)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != root)
                if (auto* found = findNamed(child, name)) return found;
    return nullptr;
}

struct AssembledApplication {
    explicit AssembledApplication(const std::function<void(Application::Options&)>& adjust = {}) {
        ensureWidgetApplication();
        Application::Options options;
        options.serverPort = 0;  // a free port: test programs run side by side
        options.defaults = &defaults;
        options.systemHotKey = false;
        options.writeOutput = [this](const std::string& text) { output += text; };
        if (adjust) adjust(options);
        app = std::make_unique<Application>(options);
    }
    ~AssembledApplication() {
        if (app) app->terminate();
        app.reset();
    }

    void launch() { app->launch({"velmora"}); }
    AppDelegate& delegate() { return app->delegate(); }
    ServiceGraph& graph() { return app->graph(); }
    sim::DemoSession& demo() { return app->demo(); }

    // Runs the event loop until `done` holds or `ms` of real time pass (stretched under a sanitizer);
    // whether it held. The bound is generous: it only decides how long a failing test takes, and a
    // loaded machine is slow.
    bool runUntil(const std::function<bool()>& done, int ms = 60000) {
        const qint64 bound = qint64{ms} * kWaitStretch;
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > bound) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    // Runs `action` while answering any alert it raises by pressing the button titled `button`, as a
    // user would; whether an alert was answered.
    static bool answeringAlert(const QString& button, const std::function<void()>& action) {
        bool answered = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                for (auto* candidate : alert->buttons())
                    if (candidate->text() == button) {
                        answered = true;
                        candidate->click();
                    }
        });
        answer.start(20);
        action();
        answer.stop();
        return answered;
    }

    ScopedSupportDir support;
    MemoryDefaults defaults;
    std::string output;
    std::unique_ptr<Application> app;
};

}  // namespace velmora::testing
