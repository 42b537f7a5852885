/*
 * Prepares a QML engine to load the application's views and builds the addresses of those views.
 * The types are registered once for the whole process, while the import path and the singleton
 * objects belong to each engine. An engine has to go through prepareEngine before it loads a view,
 * since the views' imports are resolved against what is set up there.
 */
#include "ui/QuickViews.hpp"

#include <QQmlEngine>
#include <QtQml>

#include "ui/AccessibleControl.hpp"
#include "ui/BubbleBlocksModel.hpp"
#include "ui/ChangeLedger.hpp"
#include "ui/ChatViewText.hpp"
#include "ui/ComposerFileReader.hpp"
#include "ui/DictationButtonModel.hpp"
#include "ui/HowItWorksTutorial.hpp"
#include "ui/KeyboardArrivals.hpp"
#include "ui/KeyboardLeavesHidden.hpp"
#include "ui/KeyboardListOrder.hpp"
#include "ui/LevelsMeterItem.hpp"
#include "ui/OverlapCurveItem.hpp"
#include "ui/PassiveCaptureChipText.hpp"
#include "ui/PlanCardPresenter.hpp"
#include "ui/PointerPresses.hpp"
#include "ui/ProblemSheetText.hpp"
#include "ui/SheetTurns.hpp"
#include "ui/SpectrumCurveItem.hpp"
#include "ui/SystemFont.hpp"
#include "ui/ToolCallCardPresenter.hpp"
#include "ui/ToolResultVisual.hpp"
#include "ui/TranscriptFollowing.hpp"
#include "ui/TranscriptRowFilter.hpp"

namespace velmora::QuickViews {

namespace {

// The type id that prepareEngine needs to fetch the singleton from an engine; it holds -1 until
// the registration has run.
int keyboardArrivalsType = -1;

// The chat views' C++ helpers, under the import "Velmora.Chat"; registered once per process.
void registerChatTypes() {
    // The initialiser of a function's static runs once, even with several threads calling, so
    // preparing a second engine skips the registrations and reuses the stored type id.
    static const bool registered = [] {
        constexpr const char* uri = "Velmora.Chat";
        // A singleton's factory runs once per engine, when that engine first needs the object, and
        // the engine then owns and deletes it. Two engines therefore never share one of these
        // helpers, nor any state kept in it.
        qmlRegisterSingletonType<ChatViewText>(
            uri, 1, 0, "ChatText", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ChatViewText; });
        qmlRegisterSingletonType<PlanCardPresenter>(
            uri, 1, 0, "PlanCard", [](QQmlEngine*, QJSEngine*) -> QObject* { return new PlanCardPresenter; });
        qmlRegisterSingletonType<ToolCallCardPresenter>(
            uri, 1, 0, "ToolCallCard",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ToolCallCardPresenter; });
        qmlRegisterSingletonType<ToolResultVisual>(
            uri, 1, 0, "ToolResultVisuals",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ToolResultVisual; });
        qmlRegisterSingletonType<ChangeLedger>(
            uri, 1, 0, "ChangeLedger", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ChangeLedger; });
        qmlRegisterSingletonType<ProblemSheetText>(
            uri, 1, 0, "ProblemSheetText",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ProblemSheetText; });
        qmlRegisterSingletonType<PassiveCaptureChipText>(
            uri, 1, 0, "PassiveCaptureText",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new PassiveCaptureChipText; });
        qmlRegisterSingletonType<PointerPresses>(
            uri, 1, 0, "PointerPresses",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new PointerPresses; });
        // Registered as an ordinary type: QML makes as many of these as its views declare, each
        // with its own state.
        qmlRegisterType<SpectrumCurveItem>(uri, 1, 0, "SpectrumCurveItem");
        qmlRegisterType<OverlapCurveItem>(uri, 1, 0, "OverlapCurveItem");
        qmlRegisterType<LevelsMeterItem>(uri, 1, 0, "LevelsMeterItem");
        qmlRegisterType<TranscriptRowFilter>(uri, 1, 0, "TranscriptRowFilter");
        qmlRegisterType<TranscriptFollowing>(uri, 1, 0, "TranscriptFollowing");
        qmlRegisterType<KeyboardListOrder>(uri, 1, 0, "KeyboardListOrder");
        qmlRegisterType<KeyboardLeavesHidden>(uri, 1, 0, "KeyboardLeavesHidden");
        // The only registration whose id is kept, because prepareEngine makes this object itself
        // instead of waiting for a view to use it.
        keyboardArrivalsType = qmlRegisterSingletonType<KeyboardArrivals>(
            uri, 1, 0, "KeyboardArrivals",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new KeyboardArrivals; });
        qmlRegisterSingletonType<SheetTurns>(
            uri, 1, 0, "SheetTurns", [](QQmlEngine*, QJSEngine*) -> QObject* { return new SheetTurns; });
        qmlRegisterType<BubbleBlocksModel>(uri, 1, 0, "BubbleBlocks");
        qmlRegisterType<ComposerFileReader>(uri, 1, 0, "ComposerFileReader");
        // QML can name this type, for a property or its enums, but declaring one there is an error
        // that shows this text; the objects have to come from C++.
        qmlRegisterUncreatableType<DictationButtonModel>(uri, 1, 0, "DictationButtonModel",
                                                         QStringLiteral("made by the service graph"));
        // The tutorial's state (one per showing) and, as "Tutorial", its picture and arrow helpers.
        qmlRegisterType<HowItWorksTutorial>("Velmora.Setup", 1, 0, "HowItWorksTutorial");
        // The same class under a second name. The singleton is an object of its own, so state set
        // on a declared HowItWorksTutorial does not show in "Tutorial".
        qmlRegisterSingletonType<HowItWorksTutorial>(
            "Velmora.Setup", 1, 0, "Tutorial",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new HowItWorksTutorial; });
        return true;
    }();
    (void)registered;
}

}  // namespace

void prepareEngine(QQmlEngine& engine) {
    // Has to come first: the singleton fetched below is looked up by the id this call stores.
    registerChatTypes();
    AccessibleControl::install();
    // Made with the engine, not at its first use: it tells how the keyboard came to where it is, so it
    // must have seen the focus move there.
    engine.singletonInstance<KeyboardArrivals*>(keyboardArrivalsType);
    SystemFont::applyToApplication();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// Only puts the name into the path; a name without a matching view still gives an address, and the
// failure shows when it is loaded.
QUrl viewUrl(const QString& viewName) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Velmora/%1.qml").arg(viewName));
}

}  // namespace velmora::QuickViews
