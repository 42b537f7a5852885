#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <string_view>

namespace velmora {

// The texts the report and feedback sheets derive: the reply's preview and the description as it
// is sent. Registered for QML as the "ProblemSheetText" singleton.
class ProblemSheetText : public QObject {
    Q_OBJECT

  public:
    static constexpr std::size_t kPreviewCharacters = 240;

    using QObject::QObject;

    // The reply without surrounding blanks and line breaks, cut after 240 characters (grapheme
    // clusters) with "…" when longer.
    static std::string previewText(std::string_view reply);
    // The description without surrounding blanks and line breaks.
    static std::string trimmed(std::string_view text);

    Q_INVOKABLE QString preview(const QString& reply) const;
    Q_INVOKABLE QString trim(const QString& text) const;
};

}  // namespace velmora
