#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "conversation/TreatmentPlan.hpp"

namespace velmora {

// Maps a plan (as transcript rows expose it to QML) to the plan card's display data: tag, title,
// count label, expanded flag, reply row, and moves bucketed per plug-in/slot with marks and
// escaped rich-text notes. Stateless QML singleton `PlanCard`.
class PlanCardPresenter : public QObject {
    Q_OBJECT

  public:
    explicit PlanCardPresenter(QObject* parent = nullptr);

    // `plan`: {"title", "state", "moves": [{"plugin", "slot" (number or absent), "change", "why",
    // "status"}]}. `expandedByUser`: undefined/null for no choice, else the user's open flag.
    // The result: "tag", "landed", "title", "countText", "expanded", "showsAnswerRow",
    // "goodToGo", "no", "yesDoIt" and "groups": [{"plugin", "slotText", "moves": [{"change",
    // "mark" (done, failed, yours, pending), "hasNote", "noteRichText"}]}].
    Q_INVOKABLE QVariantMap card(const QVariant& plan, const QVariant& expandedByUser, bool hasAnswerAction,
                                 const QString& language, const QString& codeColor) const;

    // The plan of a row's map, every move of it.
    static TreatmentPlan planFromVariant(const QVariant& plan);
};

}  // namespace velmora
