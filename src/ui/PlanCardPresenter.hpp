#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "conversation/TreatmentPlan.hpp"

namespace velmora {

// Turns a treatment plan, as the transcript's rows hand it to QML, into what the plan card draws:
// tag, title, count text, whether the move list is open, the answer row, and the moves grouped by
// plug-in and slot with their marks and notes (notes as escaped rich text). Exposed to QML as the
// singleton `PlanCard`; stateless.
class PlanCardPresenter : public QObject {
    Q_OBJECT

  public:
    // Moves drawn at most; a longer plan from the model is cut, not drawn in full.
    static constexpr int kMaxMoves = 100;

    explicit PlanCardPresenter(QObject* parent = nullptr);

    // `plan`: {"title", "state", "moves": [{"plugin", "slot" (number or absent), "change", "why",
    // "status"}]}. `expandedByUser`: undefined/null for no choice, else the user's open flag.
    // The result: "tag", "landed", "title", "countText", "expanded", "showsAnswerRow",
    // "goodToGo", "no", "yesDoIt" and "groups": [{"plugin", "slotText", "moves": [{"change",
    // "mark" (done, failed, yours, pending), "hasNote", "noteRichText"}]}].
    Q_INVOKABLE QVariantMap card(const QVariant& plan, const QVariant& expandedByUser, bool hasAnswerAction,
                                 const QString& language, const QString& codeColor) const;

    // The plan of a row's map; moves beyond kMaxMoves are dropped.
    static TreatmentPlan planFromVariant(const QVariant& plan);
};

}  // namespace velmora
