// The main window's rules that need no view: when the Logic version strip shows, when the release
// note shows, how the songs are ordered and marked, what the song page sends, and how times read.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QSignalSpy>
#include <optional>
#include <string>

#include "QuickRenderHarness.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/TempDir.hpp"
#include "ui/ChangeLedger.hpp"
#include "ui/LogicVersionBannerState.hpp"
#include "ui/ProjectPageModel.hpp"
#include "ui/SongsSidebarModel.hpp"
#include "ui/WhatsNew.hpp"
#include "ui/WhatsNewState.hpp"

namespace velmora {
namespace {

TEST(LogicVersionBanner, ShowsOnlyForARunningLogicOlderThanTwelveWithAVersionText) {
    struct Case {
        std::optional<int> major;
        std::optional<std::string> version;
        bool shown;
    };
    const Case cases[] = {
        {11, "11.2", true},
        {11, "11.1.2", true},
        {10, "10.8", true},
        {12, "12.0", false},
        {12, "12.1", false},
        {13, "13.0", false},
        {std::nullopt, std::nullopt, false},
        {11, std::nullopt, false},
        {std::nullopt, "x.1", false},
    };
    for (const auto& c : cases) {
        auto text = LogicVersionBannerState::messageFor(c.major, c.version);
        EXPECT_EQ(text.has_value(), c.shown) << c.version.value_or("none");
        if (text) {
            EXPECT_EQ(text->rfind("On Logic Pro " + *c.version + ", Velmora cannot add plugins", 0), 0u);
        }
    }
    testing::QuickRenderHarness::ensureApplication();
    LogicVersionBannerState state;
    state.setLogicVersion(11, std::string("11.2"));
    EXPECT_TRUE(state.visible());
    state.setLogicVersion(12, std::string("12.0"));
    EXPECT_FALSE(state.visible());
    EXPECT_TRUE(state.message().isEmpty());
}

TEST(LogicVersionBanner, TheWarningSymbolIsElevenPointsMedium) {
    testing::QuickRenderHarness::ensureApplication();
    LogicVersionBannerState state;
    state.setLogicVersion(11, std::string("11.1.2"));
    testing::QuickRenderHarness harness;
    ASSERT_TRUE(
        harness.load("LogicVersionBanner", {{"bannerState", QVariant::fromValue<QObject*>(&state)}}, 600, 60))
        << harness.errors().toStdString();
    QObject* symbol = harness.find("logicVersionSymbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->property("text").toString(), "warning");
    EXPECT_EQ(symbol->property("size").toDouble(), 11.0);
    EXPECT_EQ(symbol->property("font").value<QFont>().weight(), QFont::Medium);
}

TEST(WhatsNewRule, ShowsTheNoteOnceToUsersWhoSetUpOnAnEarlierRelease) {
    {  // A fresh install records the note as seen and never shows it.
        MemoryDefaults d;
        EXPECT_FALSE(WhatsNew::noteToShow(d, "0.5.28", true));
        EXPECT_EQ(d.string(WhatsNew::kLastSeenKey), "0.5.28");
        EXPECT_FALSE(WhatsNew::noteToShow(d, "0.5.28", false));
    }
    {  // Key absent or holding another version, also a higher one: shown.
        MemoryDefaults d;
        EXPECT_TRUE(WhatsNew::noteToShow(d, "0.5.28", false));
        d.set(WhatsNew::kLastSeenKey, "0.9.0");
        auto note = WhatsNew::noteToShow(d, "0.5.28", false);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->items.size(), 4u);
        EXPECT_EQ(d.string(WhatsNew::kLastSeenKey), "0.9.0");  // the rule itself writes nothing here
    }
    {  // Another running version: nothing shown, nothing stored.
        MemoryDefaults d;
        EXPECT_FALSE(WhatsNew::noteToShow(d, "dev", false));
        EXPECT_FALSE(d.object(WhatsNew::kLastSeenKey));
    }
    testing::QuickRenderHarness::ensureApplication();
    MemoryDefaults d;
    WhatsNewState state(d, "0.5.28", false);
    state.mainBodyAppeared();
    EXPECT_TRUE(state.presented());
    state.dismiss();
    EXPECT_FALSE(state.presented());
    state.mainBodyAppeared();
    EXPECT_FALSE(state.presented());
}

ConversationSummary thread(const std::string& id, std::optional<std::string> project) {
    ConversationSummary s;
    s.threadID = id;
    s.projectName = std::move(project);
    return s;
}

TEST(SongsSidebar, OrdersByCharacterValuesWithTheDetectedProjectFirst) {
    std::vector<ConversationSummary> threads{thread("1", "beta"), thread("2", "Alpha"),
                                             thread("3", std::nullopt), thread("4", "Zed"),
                                             thread("5", "beta")};
    using V = std::vector<std::string>;
    EXPECT_EQ(SongsSidebarModel::orderedFolderNames(threads, std::nullopt), (V{"Alpha", "Zed", "beta"}));
    EXPECT_EQ(SongsSidebarModel::orderedFolderNames(threads, std::string("beta")),
              (V{"beta", "Alpha", "Zed"}));
    EXPECT_EQ(SongsSidebarModel::orderedFolderNames(threads, std::string("New Song")),
              (V{"New Song", "Alpha", "Zed", "beta"}));
    EXPECT_EQ(SongsSidebarModel::orderedFolderNames(threads, std::string("")), (V{"Alpha", "Zed", "beta"}));
    EXPECT_TRUE(SongsSidebarModel::orderedFolderNames({}, std::nullopt).empty());
}

TEST(SongsSidebar, AChatNoLongerListedMarksOnlyTheNoProjectRow) {
    testing::QuickRenderHarness::ensureApplication();
    testing::ScopedSupportDir support;
    sim::VirtualClock clock;
    ConversationStore store(clock);
    SongsSidebarModel model(store);
    model.setThreads({thread("1", "Alpha"), thread("2", std::nullopt)});
    model.openChat("gone");
    auto rows = model.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].toMap()["current"].toBool());
    EXPECT_TRUE(rows[1].toMap()["current"].toBool());
    model.setThreads({thread("1", "Alpha")});
    rows = model.rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].toMap()["current"].toBool());
    model.openChat("1");
    EXPECT_TRUE(model.rows()[0].toMap()["current"].toBool());
}

// The rows equal the list given, whatever its keys: one listed twice, or rows without one.
TEST(SongsSidebar, TheRowsEqualTheListWhateverItsKeys) {
    testing::QuickRenderHarness::ensureApplication();
    auto row = [](const QVariant& id, const QString& title) {
        QVariantMap m{{"title", title}};
        if (id.isValid()) m.insert("threadID", id);
        return QVariant(m);
    };
    struct Case {
        const char* name;
        QVariantList before;
        QVariantList after;
    };
    const Case cases[] = {
        {"a key twice", {row("A", "a"), row("A", "a2"), row("B", "b")}, {row("A", "a"), row("B", "b")}},
        {"no keys", {row({}, "x"), row({}, "y"), row({}, "z")}, {row({}, "x")}},
        {"a key twice after", {row("A", "a"), row("B", "b")}, {row("A", "a"), row("A", "a2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadRowsModel model;
        model.setRows(c.before);
        ASSERT_EQ(model.rowCount(), c.before.size());
        model.setRows(c.after);
        ASSERT_EQ(model.rowCount(), c.after.size());
        const int titleRole = model.roleNames().key("title");
        for (int i = 0; i < model.rowCount(); ++i)
            EXPECT_EQ(model.data(model.index(i), titleRole).toString(),
                      c.after[i].toMap()["title"].toString());
    }
}

TEST(ProjectPage, SubmitTrimsSpacesAndTabsAndSendsTheWholeText) {
    testing::QuickRenderHarness::ensureApplication();
    ProjectPageModel page;
    QSignalSpy sent(&page, &ProjectPageModel::newChatRequested);
    EXPECT_FALSE(page.submitNewChat(QString("Alpha"), "   \t "));  // only blanks: stays
    // Every kind of blank: a no-break, an ideographic and a thin space.
    for (const char* blanks : {"\u3000", "\u00A0", " \u2009\t\u00A0\u3000"})
        EXPECT_FALSE(page.submitNewChat(QString("Alpha"), blanks)) << blanks;
    EXPECT_TRUE(page.submitNewChat(QString("Alpha"), "\t\u00A0more air on the vocal\u3000 "));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][1].toString(), "more air on the vocal");
    EXPECT_TRUE(page.submitNewChat(QVariant(), "\n"));  // line breaks are the chat's to trim
    page.setBusy(true);
    EXPECT_FALSE(page.submitNewChat(QString("Alpha"), "louder"));
    EXPECT_EQ(sent.size(), 2);

    // A long text goes out whole.
    page.setBusy(false);
    QString flags;
    for (int i = 0; i < 13000; ++i)
        flags += QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");  // one flag
    EXPECT_TRUE(page.submitNewChat(QString("Alpha"), flags));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2][1].toString(), flags);
}

TEST(ProjectPage, DatesReadAsATimeTodayAndAMonthAndDayBefore) {
    QDateTime now = QDateTime::currentDateTime();
    QString today = ProjectPageModel::formattedDate(now.toUTC().toString(Qt::ISODateWithMs));
    EXPECT_TRUE(today.contains(':')) << today.toStdString();
    EXPECT_EQ(ProjectPageModel::formattedDate("2024-03-04T10:00:00.000Z").left(3), "Mar");
    EXPECT_EQ(ProjectPageModel::formattedDate("not a date"), "");
    // Only the stored form reads: milliseconds and UTC. Any other form gets no label.
    for (const char* other : {"2024-03-04T10:00:00Z", "2024-03-04T10:00:00.5+02:00", "2025-03-01T14:05:09.5Z",
                              "2024-03-04T10:00:00.000+00:00", "2024-03-04T10:00:00.0000Z"})
        EXPECT_EQ(ProjectPageModel::formattedDate(other), "") << other;
}

// A time of today reads in the user's locale: on the song page's chat rows as hours and minutes with
// the locale's own AM and PM texts, as they are written there; on the change ledger's rows as the
// locale's short time with hours and minutes only (the C locale's, a machine's without a language
// set, would add the seconds) and the locale's own AM and PM texts where it has them.
TEST(TimeLabels, TodaysTimeReadsInEachLocaleWithHoursAndMinutesOnly) {
    struct Case {
        const char* locale;
        QString songPage;
        QString ledger;
    };
    const Case cases[] = {
        {"C", "3:41 PM", "15:41"},           {"en_US", "3:41 PM", "3:41 PM"},
        {"en_GB", "3:41 pm", "15:41"},       {"es_ES", QString::fromUtf8("3:41 p.\u00A0m."), "15:41"},
        {"de_DE", "3:41 PM", "15:41"},       {"en_AU", "3:41 pm", "3:41 pm"},
        {"en_CA", "3:41 p.m.", "3:41 p.m."},
    };
    const QString stamp =
        QDateTime(QDate::currentDate(), QTime(15, 41, 4, 250)).toUTC().toString(Qt::ISODateWithMs);
    const QLocale before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        QLocale::setDefault(locale);
        EXPECT_EQ(ProjectPageModel::formattedDate(stamp), c.songPage);
        EXPECT_EQ(ChangeLedger::timeLabel(stamp.toStdString(), locale), c.ledger);
    }
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace velmora
