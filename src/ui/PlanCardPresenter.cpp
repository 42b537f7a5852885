/*
 * Turns a plan held in a QML variant into the nested map a plan card displays. card() first
 * rebuilds a typed TreatmentPlan through planFromVariant(), then takes the decisions on landing,
 * counting, expansion, grouping, marks and notes from TreatmentPlanCardState and the fixed wording
 * from ChatStrings. Nothing is stored between calls, so a change of plan, user choice, language or
 * code colour shows only after another call.
 */
#include "ui/PlanCardPresenter.hpp"

#include <QVariantList>
#include <cmath>
#include <string>

#include "conversation/ChatLanguage.hpp"
#include "conversation/ChatStrings.hpp"
#include "platform/Log.hpp"
#include "ui/InlineMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"
#include "ui/TreatmentPlanCardState.hpp"

namespace velmora {

namespace {

QString qstring(const std::string& text) {
    return QString::fromStdString(text);
}

// The returned words are the "mark" values the view receives, so renaming one changes that
// contract. The switch has no default, which lets a compiler warn about a new enumerator; the
// return after it covers a value outside the enumeration.
const char* markName(TreatmentPlanCardState::Mark mark) {
    switch (mark) {
        case TreatmentPlanCardState::Mark::done:
            return "done";
        case TreatmentPlanCardState::Mark::failed:
            return "failed";
        case TreatmentPlanCardState::Mark::yours:
            return "yours";
        case TreatmentPlanCardState::Mark::pending:
            return "pending";
    }
    return "pending";
}

// A slot number from QML: only a finite whole number in range counts; anything else is no slot.
std::optional<std::int64_t> slotFrom(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // 3.0 is slot 3, while 2.5 and NaN are no slot. Up to 1e15 a double holds whole numbers
    // exactly and the cast below cannot overflow.
    if (!ok || !std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 1e15)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

}  // namespace

PlanCardPresenter::PlanCardPresenter(QObject* parent) : QObject(parent) {}

// Reads leniently: a missing key becomes an empty string, and a value that is not a map gives a
// plan with no title and no moves. State and status words are copied unchecked, and moves keep
// their order.
TreatmentPlan PlanCardPresenter::planFromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    TreatmentPlan plan;
    plan.title = map.value("title").toString().toStdString();
    plan.state = map.value("state").toString().toStdString();
    const QVariantList moves = map.value("moves").toList();
    plan.moves.reserve(static_cast<std::size_t>(moves.size()));
    for (const auto& item : moves) {
        const QVariantMap m = item.toMap();
        TreatmentPlan::Move move;
        move.plugin = m.value("plugin").toString().toStdString();
        move.slot = slotFrom(m.value("slot"));
        move.change = m.value("change").toString().toStdString();
        move.why = m.value("why").toString().toStdString();
        move.status = m.value("status").toString().toStdString();
        plan.moves.push_back(std::move(move));
    }
    return plan;
}

QVariantMap PlanCardPresenter::card(const QVariant& planValue, const QVariant& expandedByUser,
                                    bool hasAnswerAction, const QString& language,
                                    const QString& codeColor) const {
    return answerContained("PlanCard", "laying out a plan card failed", QVariantMap{}, [&]() -> QVariantMap {
        const TreatmentPlan plan = planFromVariant(planValue);
        ChatStrings strings;
        strings.language = chatLanguageFromRaw(language.toStdString()).value_or(ChatLanguage::en);
        std::optional<bool> choice;
        // Three cases must stay apart: no choice, open and closed. The null test comes before
        // toBool() because an undefined value would convert to false and look like a card the user
        // had closed.
        if (expandedByUser.isValid() && !expandedByUser.isNull()) choice = expandedByUser.toBool();

        const bool landed = TreatmentPlanCardState::isLanded(plan);
        const auto count = TreatmentPlanCardState::count(plan);
        QVariantMap out;
        out["landed"] = landed;
        out["tag"] = qstring(strings[landed ? ChatStrings::Key::doneTag : ChatStrings::Key::planTag]);
        out["title"] = qstring(plan.title);
        // With 2 of 5 moves landed, the label comes from landed(2, 5) when the count is to show
        // progress, and otherwise from moves(5).
        out["countText"] = qstring(count.showsLanded ? strings.landed(static_cast<std::int64_t>(count.landed),
                                                                      static_cast<std::int64_t>(count.total))
                                                     : strings.moves(static_cast<std::int64_t>(count.total)));
        out["expanded"] = TreatmentPlanCardState::isExpanded(plan, choice);
        out["showsAnswerRow"] = TreatmentPlanCardState::showsAnswerRow(plan, hasAnswerAction);
        out["goodToGo"] = qstring(strings[ChatStrings::Key::goodToGo]);
        out["no"] = qstring(strings[ChatStrings::Key::no]);
        out["yesDoIt"] = qstring(strings[ChatStrings::Key::yesDoIt]);

        const std::string color = codeColor.toStdString();
        // One row per move, however many (the card makes the rows' items as they come into view).
        QVariantList groups;
        for (const auto& group : TreatmentPlanCardState::groups(plan)) {
            QVariantList moves;
            for (const auto& move : group.moves) {
                QVariantMap row;
                row["change"] = qstring(move.change);
                // The mark is derived from the move's raw status word, then turned into the name
                // the view knows.
                row["mark"] = QString::fromLatin1(markName(TreatmentPlanCardState::mark(move.status)));
                const auto note = TreatmentPlanCardState::note(move);
                // "hasNote" is set on every row but "noteRichText" only on rows with a note, so
                // the view should test the flag before reading the text.
                row["hasNote"] = note.has_value();
                if (note) {
                    // Stays empty when the note's lead is neither of the two below; the note then
                    // consists of its reason alone.
                    std::string text;
                    if (note->lead == TreatmentPlanCardState::Note::Lead::leftAsItWas)
                        text = strings[ChatStrings::Key::leftAsItWas];
                    else if (note->lead == TreatmentPlanCardState::Note::Lead::yoursToSetByHand)
                        text = strings[ChatStrings::Key::yoursToSetByHand];
                    // The space is added only after a lead: a lead "L" with the reason "w" gives
                    // "L w", and without a lead the text is just "w".
                    if (!note->why.empty()) text += text.empty() ? note->why : " " + note->why;
                    // The lead is ours and the reason the model's: both go through the same escaping reader.
                    row["noteRichText"] =
                        qstring(StyledRunMarkup::toRichText(InlineMarkdown::parse(text), color));
                }
                moves.push_back(row);
            }
            // The test is for the presence of a slot, not its value, so slot 0 still gets a text;
            // a group without a slot gets an empty string.
            groups.push_back(
                QVariantMap{{"plugin", qstring(group.plugin)},
                            {"slotText", group.slot ? qstring(strings.slot(*group.slot)) : QString()},
                            {"moves", moves}});
        }
        out["groups"] = groups;
        return out;
    });
}

}  // namespace velmora
