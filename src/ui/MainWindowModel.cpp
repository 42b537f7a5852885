/*
 * Holds the values the window's view binds to and passes its clicks on as signals. Setters store
 * before they emit, so a slot that reads the property back gets the new value; the invokable
 * methods change no state here and only emit, inside runContained.
 */
#include "ui/MainWindowModel.hpp"

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "MainWindow";

}  // namespace

// The banner state is kept as a plain pointer, neither parented nor deleted here, so it must
// outlive the model.
MainWindowModel::MainWindowModel(QString appVersion, ServerBindBannerState* serverBindBanner, QObject* parent)
    : QObject(parent), appVersion_(std::move(appVersion)), serverBindBanner_(serverBindBanner) {}

void MainWindowModel::setProject(const QString& name, const QStringList& tracks) {
    // Both values share one signal, so a change in either counts: the same name with one more
    // track still emits.
    if (name == projectName_ && tracks == trackNames_) return;
    projectName_ = name;
    trackNames_ = tracks;
    emit projectChanged();
}

void MainWindowModel::setLivePluginCount(int count) {
    if (count == livePluginCount_) return;
    livePluginCount_ = count;
    emit livePluginCountChanged();
}

void MainWindowModel::setSignIn(bool signedIn, const QString& email) {
    if (signedIn == signedIn_ && email == userEmail_) return;
    signedIn_ = signedIn;
    userEmail_ = email;
    emit signInChanged();
}

void MainWindowModel::setUpdateStatus(const QString& status) {
    if (status == updateStatus_) return;
    updateStatus_ = status;
    emit updateStatusChanged();
}

void MainWindowModel::setVersionBanners(const QVariantList& rows) {
    if (rows == versionBanners_) return;
    versionBanners_ = rows;
    emit versionBannersChanged();
}

void MainWindowModel::performBannerAction(int kind) {
    runContained(kLogTag, "A version banner's action failed", [&] { emit bannerActionRequested(kind); });
}

// The row stays in versionBanners_ until setVersionBanners receives a list without it.
void MainWindowModel::dismissBanner(int kind) {
    runContained(kLogTag, "Closing a version banner failed", [&] { emit bannerDismissed(kind); });
}

void MainWindowModel::checkForUpdates() {
    runContained(kLogTag, "Checking for updates failed", [this] { emit checkForUpdatesRequested(); });
}

}  // namespace velmora
