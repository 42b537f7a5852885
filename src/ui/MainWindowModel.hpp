#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "ui/ServerBindBannerState.hpp"

namespace velmora {

// What the main window's root view shows before the chat pane takes its main column: the open
// Logic project and its tracks, how many companion plug-in instances are live, the sign-in state,
// the server banner and the About panel's version and update status. Lives on the GUI thread;
// every setter notifies only when the value changes.
class MainWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectChanged)
    Q_PROPERTY(QStringList trackNames READ trackNames NOTIFY projectChanged)
    Q_PROPERTY(int livePluginCount READ livePluginCount NOTIFY livePluginCountChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signInChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY signInChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString updateStatus READ updateStatus NOTIFY updateStatusChanged)
    Q_PROPERTY(QObject* serverBindBanner READ serverBindBanner CONSTANT)
    // The version banner's rows, each a map: "kind" (int), "blocking" (bool), "text", "action" (the
    // button's label, empty for none), "dismissible" (bool).
    Q_PROPERTY(QVariantList versionBanners READ versionBanners NOTIFY versionBannersChanged)

  public:
    MainWindowModel(QString appVersion, ServerBindBannerState* serverBindBanner, QObject* parent = nullptr);

    QString projectName() const { return projectName_; }
    QStringList trackNames() const { return trackNames_; }
    int livePluginCount() const { return livePluginCount_; }
    bool signedIn() const { return signedIn_; }
    QString userEmail() const { return userEmail_; }
    QString appVersion() const { return appVersion_; }
    QString updateStatus() const { return updateStatus_; }
    QObject* serverBindBanner() const { return serverBindBanner_; }
    QVariantList versionBanners() const { return versionBanners_; }

    void setProject(const QString& name, const QStringList& tracks);
    void setLivePluginCount(int count);
    void setSignIn(bool signedIn, const QString& email);
    void setUpdateStatus(const QString& status);
    void setVersionBanners(const QVariantList& rows);

    // The About panel's "Check for Updates…".
    Q_INVOKABLE void checkForUpdates();
    // A version banner row's button and close button.
    Q_INVOKABLE void performBannerAction(int kind);
    Q_INVOKABLE void dismissBanner(int kind);

  signals:
    void projectChanged();
    void livePluginCountChanged();
    void signInChanged();
    void updateStatusChanged();
    void checkForUpdatesRequested();
    void versionBannersChanged();
    void bannerActionRequested(int kind);
    void bannerDismissed(int kind);

  private:
    QString projectName_;
    QStringList trackNames_;
    int livePluginCount_ = 0;
    bool signedIn_ = false;
    QString userEmail_;
    QString appVersion_;
    QString updateStatus_;
    ServerBindBannerState* serverBindBanner_;
    QVariantList versionBanners_;
};

}  // namespace velmora
