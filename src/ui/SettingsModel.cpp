#include "ui/SettingsModel.hpp"

#include "support/Preferences.hpp"

namespace velmora {

SettingsModel::SettingsModel(Defaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    load();
}

void SettingsModel::load() {
    sideBySide_ = defaults_.boolean(kSideBySideKey);
    share_ = PrivacyPreferences::shareConversations(defaults_);
    audio_ = PrivacyPreferences::audioAnalysisConsent(defaults_) ==
             PrivacyPreferences::AudioAnalysisConsent::granted;
    emit changed();
}

void SettingsModel::setSideBySideOnLaunch(bool value) {
    if (value == sideBySide_) return;
    sideBySide_ = value;
    defaults_.set(kSideBySideKey, value);
    emit changed();
}

void SettingsModel::setShareConversations(bool value) {
    if (value == share_) return;
    share_ = value;
    defaults_.set(PrivacyPreferences::kShareKey, value);
    emit changed();
}

void SettingsModel::setAudioAnalysisEnabled(bool value) {
    if (value == audio_) return;
    audio_ = value;
    PrivacyPreferences::setAudioAnalysisConsent(defaults_,
                                                value ? PrivacyPreferences::AudioAnalysisConsent::granted
                                                      : PrivacyPreferences::AudioAnalysisConsent::denied);
    emit changed();
}

}  // namespace velmora
