// The prompts around the chat: the plug-in-missing banner and its Stereo Out install, the
// side-by-side layout offer, and the how-it-works tutorial.
#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/InputShield.hpp"

namespace velmora {

void ChatViewModel::considerLayoutOffer() {
    runContained(kLogTag, "considering the layout offer failed", [this] {
        if (!s_.defaults.boolean(kOfferShownKey) && !s_.defaults.boolean(kSideBySideOnLaunchKey) &&
            !needsOnboarding_ && logicRunning_)
            setShowLayoutOffer(true);
    });
}

void ChatViewModel::acceptLayoutOffer() {
    runContained(kLogTag, "accepting the layout offer failed", [this] {
        s_.defaults.set(kOfferShownKey, true);
        s_.defaults.set(kSideBySideOnLaunchKey, true);
        setShowLayoutOffer(false);
        if (s_.arrangeSideBySide) s_.arrangeSideBySide();
    });
}

void ChatViewModel::declineLayoutOffer() {
    runContained(kLogTag, "declining the layout offer failed", [this] {
        s_.defaults.set(kOfferShownKey, true);
        setShowLayoutOffer(false);
    });
}

void ChatViewModel::dismissPluginMissingBanner() {
    pluginBannerDismissed_ = true;
    runContained(kLogTag, "dismissing the plug-in banner failed",
                 [this] { setShowPluginMissingBanner(false); });
}

void ChatViewModel::endInstallAsFailed(std::exception_ptr error) {
    installWaitsForTurn_ = false;
    runContained(kLogTag, "ending the install failed", [&] {
        setPluginInstallInProgress(false);
        setPluginInstallMessage(describeFailure(error));
    });
}

void ChatViewModel::installPluginOnStereoOut() {
    if (pluginInstallInProgress_) return;
    runOrFail(
        kLogTag, "adding Velmora to the Stereo Out failed",
        [this] {
            setPluginInstallInProgress(true);
            setPluginInstallMessage(std::nullopt);
            // The install drives Logic, and so do the tools of a running turn: the two must never
            // work on Logic at once. A press during a turn shows the install as under way and starts
            // it when the turn ends.
            if (isTurnRunning()) {
                installWaitsForTurn_ = true;
                return;
            }
            startStereoOutInstall();
        },
        [this](std::exception_ptr error) { endInstallAsFailed(std::move(error)); });
}

void ChatViewModel::startWaitingStereoOutInstall() {
    if (!installWaitsForTurn_ || isTurnRunning()) return;
    installWaitsForTurn_ = false;
    startStereoOutInstall();
}

void ChatViewModel::startStereoOutInstall() {
    // An install that cannot be handed to its worker ends as a thrown one does.
    runOrFail(
        kLogTag, "starting the install failed", [this] { handOverStereoOutInstall(); },
        [this](std::exception_ptr error) { endInstallAsFailed(std::move(error)); });
}

void ChatViewModel::handOverStereoOutInstall() {
    std::weak_ptr<bool> alive = alive_;
    auto* shield = s_.inputShield;
    auto install = s_.installOnStereoOut;
    auto& inspector = s_.logicInspector;
    auto& main = s_.main;
    auto job = [this, alive, shield, install, &inspector, &main] {
        // A throw ends the install like a result that is not ok, with the error's text; the shield
        // is lowered on every way out.
        std::optional<LogicInspector::InstallOnMasterResult> result;
        std::exception_ptr error;
        runOrFail(
            "installPluginOnStereoOut", "adding Velmora to the Stereo Out failed",
            [&] {
                ScopeExit lower([shield] {
                    if (shield)
                        runContained("installPluginOnStereoOut", "lowering the input shield failed",
                                     [shield] { shield->endLogicOps(); });
                });
                if (shield) shield->beginLogicOps();
                result = install ? install() : inspector.installVelmoraOnStereoOut();
            },
            [&](std::exception_ptr thrown) { error = std::move(thrown); });
        // The end is handed back to the window; when that runs out of memory, an end that carries
        // no result is handed back instead, so the install never stays under way.
        runOrFail(
            "installPluginOnStereoOut", "handing the install's end back failed",
            [&] {
                main.post([this, alive, result = std::move(result), error] {
                    if (!alive.lock()) return;
                    setPluginInstallInProgress(false);
                    setPluginInstallMessage(result ? result->message : describeFailure(error));
                    if (s_.activateApplication) s_.activateApplication();
                    if (!result || !result->ok) return;
                    // Each success waits on its own: a later success with the same message does not put
                    // off the close that the first one scheduled. (One entry per successful install; the
                    // list goes with the model, which cancels what has not run.)
                    installBannerCloses_.push_back(s_.main.schedule(
                        kInstallBannerCloseDelay, false, [this, alive, message = result->message] {
                            if (alive.lock() && pluginInstallMessage_ == message)
                                dismissPluginMissingBanner();
                        }));
                });
            },
            [&](std::exception_ptr thrown) {
                main.post([this, alive, thrown] {
                    if (alive.lock()) endInstallAsFailed(thrown);
                });
            });
    };
    if (s_.runInBackground) {
        s_.runInBackground(std::move(job));
    } else {
        job();
    }
}

void ChatViewModel::onboardingDidFinish() {
    runContained(kLogTag, "leaving the setup failed", [this] {
        if (needsOnboarding_) {
            needsOnboarding_ = false;
            emit needsOnboardingChanged();
        }
        if (s_.defaults.boolean(kHowItWorksPendingKey)) {
            setHowItWorksPaced(true);
            setShowHowItWorks(true);
        }
    });
}

void ChatViewModel::reopenHowItWorks() {
    runContained(kLogTag, "showing the tutorial failed", [this] {
        setHowItWorksPaced(false);
        setShowHowItWorks(true);
    });
}

void ChatViewModel::howItWorksDidFinish() {
    runContained(kLogTag, "ending the tutorial failed", [this] {
        s_.defaults.set(kHowItWorksPendingKey, false);
        s_.defaults.set(kOfferShownKey, true);
        setShowLayoutOffer(false);
        setShowHowItWorks(false);
    });
}

}  // namespace velmora
