#pragma once

#include <QObject>
#include <QString>

#include "platform/Defaults.hpp"

namespace velmora {

// The settings sheet's three preferences over the user's defaults: side by side on launch,
// sharing conversations and the audio-analysis consent. `load` reads the stored values when the
// sheet opens; a setter writes only when the user changes the value, so opening and closing the
// sheet stores nothing. GUI thread.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sideBySideOnLaunch READ sideBySideOnLaunch WRITE setSideBySideOnLaunch NOTIFY changed)
    Q_PROPERTY(bool shareConversations READ shareConversations WRITE setShareConversations NOTIFY changed)
    Q_PROPERTY(
        bool audioAnalysisEnabled READ audioAnalysisEnabled WRITE setAudioAnalysisEnabled NOTIFY changed)
    Q_PROPERTY(QString dashboardCaption READ dashboardCaption CONSTANT)

  public:
    static constexpr const char* kSideBySideKey = "Velmora.layout.sideBySideOnLaunch";
    static constexpr const char* kDashboardURL = "https://velmora.app/dashboard";

    explicit SettingsModel(Defaults& defaults, QObject* parent = nullptr);

    // Reads the stored values again (each presentation of the sheet).
    Q_INVOKABLE void load();
    bool sideBySideOnLaunch() const { return sideBySide_; }
    bool shareConversations() const { return share_; }
    bool audioAnalysisEnabled() const { return audio_; }
    QString dashboardCaption() const { return QStringLiteral("velmora.app"); }
    void setSideBySideOnLaunch(bool value);
    void setShareConversations(bool value);
    void setAudioAnalysisEnabled(bool value);

    Q_INVOKABLE void openDashboard();

  signals:
    void changed();
    void openURLRequested(const QString& url);

  private:
    // Writes the changed value with `write`, then shows it.
    template <class Write>
    void store(bool& field, bool value, Write&& write);

    Defaults& defaults_;
    bool sideBySide_ = false;
    bool share_ = true;
    bool audio_ = false;
};

}  // namespace velmora
