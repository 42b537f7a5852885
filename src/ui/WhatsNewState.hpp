#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>
#include <string>

#include "platform/Defaults.hpp"
#include "ui/WhatsNew.hpp"

namespace velmora {

// The main window's pending release note: asked for each time the main body comes on screen
// (unless setup is due), shown as a sheet while held, recorded as seen when the sheet goes. GUI
// thread.
class WhatsNewState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool presented READ presented NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    // Each item a map: "icon" (a symbol name) and "text".
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

  public:
    WhatsNewState(Defaults& defaults, std::string appVersion, bool launchedNeedingOnboarding,
                  QObject* parent = nullptr);

    bool presented() const { return note_.has_value(); }
    QString version() const;
    QVariantList items() const;

    // The main body came on screen with setup done.
    Q_INVOKABLE void mainBodyAppeared();
    // "Got it", or any other way the sheet goes.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void openChangelog();

  signals:
    void changed();
    void openURLRequested(const QString& url);

  private:
    QVariantList itemsUnguarded() const;

    Defaults& defaults_;
    std::string appVersion_;
    bool freshInstall_;
    std::optional<WhatsNew::Note> note_;
};

}  // namespace velmora
