/*
 * Keeps a shown copy of three stored preferences. Reading goes through load, and each setter goes
 * through store, which writes first and changes the copy only after the write succeeded.
 */
#include "ui/SettingsModel.hpp"

#include "platform/Log.hpp"
#include "support/Preferences.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "Settings";

}  // namespace

SettingsModel::SettingsModel(Defaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    load();
}

void SettingsModel::load() {
    runContained(kLogTag, "Reading the settings failed", [this] {
        // All three are read into locals first, so a read that fails midway leaves the shown
        // values as they were, not half replaced.
        const bool sideBySide = defaults_.boolean(kSideBySideKey);
        const bool share = PrivacyPreferences::shareConversations(defaults_);
        // Any consent other than granted shows as off.
        const bool audio = PrivacyPreferences::audioAnalysisConsent(defaults_) ==
                           PrivacyPreferences::AudioAnalysisConsent::granted;
        sideBySide_ = sideBySide;
        share_ = share;
        audio_ = audio;
        // Sent even when nothing differs: after a failed write the field never changed, yet a
        // switch the user has flipped must be told to read it again.
        emit changed();
    });
}

template <class Write>
void SettingsModel::store(bool& field, bool value, Write&& write) {
    // Compared with the shown value, so setting a consent that already shows off to off writes no
    // denial.
    if (value == field) return;
    // A value that cannot be stored is not shown as set: the sheet shows the stored values again.
    if (!runContained(kLogTag, "Storing a setting failed", [&] { write(value); })) return load();
    field = value;
    runContained(kLogTag, "Showing a setting failed", [this] { emit changed(); });
}

void SettingsModel::setSideBySideOnLaunch(bool value) {
    store(sideBySide_, value, [this](bool v) { defaults_.set(kSideBySideKey, v); });
}

void SettingsModel::setShareConversations(bool value) {
    store(share_, value, [this](bool v) { defaults_.set(PrivacyPreferences::kShareKey, v); });
}

void SettingsModel::setAudioAnalysisEnabled(bool value) {
    store(audio_, value, [this](bool v) {
        PrivacyPreferences::setAudioAnalysisConsent(defaults_,
                                                    v ? PrivacyPreferences::AudioAnalysisConsent::granted
                                                      : PrivacyPreferences::AudioAnalysisConsent::denied);
    });
}

void SettingsModel::openDashboard() {
    runContained(kLogTag, "Opening the dashboard failed",
                 [this] { emit openURLRequested(QString(kDashboardURL)); });
}

}  // namespace velmora
