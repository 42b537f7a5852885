#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>

namespace velmora {

// The chat pane's warning while the running Logic Pro is older than 12: the versions last read of
// the workstation. Whether the user closed the strip belongs to the strip placed in the window
// (LogicVersionBanner.qml): a strip placed anew shows again while the version test holds.
class LogicVersionBannerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

  public:
    explicit LogicVersionBannerState(QObject* parent = nullptr);

    // The strip's text for these readings, or nothing when it is hidden: Logic not running, a
    // version of 12 or newer, or no version text.
    static std::optional<std::string> messageFor(std::optional<int> majorVersion,
                                                 const std::optional<std::string>& appVersion);

    void setLogicVersion(std::optional<int> majorVersion, std::optional<std::string> appVersion);
    bool visible() const { return messageFor(major_, appVersion_).has_value(); }
    QString message() const;

  signals:
    void changed();

  private:
    std::optional<int> major_;
    std::optional<std::string> appVersion_;
};

}  // namespace velmora
