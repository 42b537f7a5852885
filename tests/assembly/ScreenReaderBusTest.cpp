// The assembled window as a screen reader on the desktop meets it: over AT-SPI, the accessibility bus
// Qt's bridge serves, on an X display of the test's own with a session bus of its own. The reader is
// another client of the bus (a connection of its own, on a thread of its own), and turns accessibility
// on as a screen reader starting does: after the window has loaded, and, for the next window, before.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMainWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "base/Time.hpp"
#include "testing/XDisplay.hpp"

extern char** environ;

namespace velmora {
namespace {

// A session bus of the test's own (dbus-daemon with the session's configuration, which starts the
// accessibility bus's launcher when it is first asked for), named in DBUS_SESSION_BUS_ADDRESS while it
// runs. A shell holds it and ends it once the test's end of a pipe closes: with the object, or with the
// test's process however that ends (a sanitizer's report ends it at once). The bus and what it starts
// write nowhere the test's output goes, so nothing of theirs outlives the test holding that output open.
class SessionBus {
  public:
    SessionBus() {
        int address[2], life[2];
        if (::pipe2(address, O_CLOEXEC) != 0) {
            problem_ = "no pipe";
            return;
        }
        if (::pipe2(life, O_CLOEXEC) != 0) {
            ::close(address[0]);
            ::close(address[1]);
            problem_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, life[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, address[1], 3);
        std::string shell = "sh", command = "-c",
                    script =
                        "dbus-daemon --session --nofork --print-address=3 & exec 3>&-; read -r _; "
                        "kill $!; wait";
        char* argv[] = {shell.data(), command.data(), script.data(), nullptr};
        const bool spawned = ::posix_spawnp(&pid_, "sh", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(address[1]);
        ::close(life[0]);
        life_ = life[1];
        if (!spawned) pid_ = -1;
        std::string line;
        pollfd waiting{address[0], POLLIN, 0};
        while (spawned && line.find('\n') == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
            char buffer[512];
            const auto got = ::read(address[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(address[0]);
        if (!spawned || line.find('\n') == std::string::npos) {
            problem_ = "dbus-daemon did not start";
            return;
        }
        line.resize(line.find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    }
    ~SessionBus() {
        if (life_ >= 0) ::close(life_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& problem() const { return problem_; }

  private:
    pid_t pid_ = -1;
    int life_ = -1;
    std::string problem_;
};

// Tells the desktop's accessibility that a screen reader runs, as one does when it starts.
bool startScreenReader() {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

// One object a screen reader finds, as the bus gives it.
struct Found {
    QString service;
    QString path;
    QString role;  // the role's name ("push button", "check box", "password text")
    QString name;
    QString description;
    bool showing = false;
    QStringList actions;
};

constexpr int kStateShowing = 25;  // AT-SPI's state numbers, in the two words GetState gives

// A screen reader's connection to the accessibility bus, on a thread of its own: the window answers it
// on the GUI thread, which runs its event loop meanwhile.
class BusReader {
  public:
    explicit BusReader(testing::AssembledApplication& a) : a_(a) {}

    // Everything the applications on the bus show (this one alone: the bus is the test's own), from
    // their roots down; empty when none is there.
    std::vector<Found> walk() {
        std::vector<Found> found;
        run([&](QDBusConnection& bus) {
            for (const auto& [service, path] :
                 children(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
                walkFrom(bus, service, path, found, 0);
        });
        return found;
    }
    // Runs the action of this name of the object, as a screen reader does; whether it ran.
    bool act(const Found& object, const QString& action) {
        const int index = static_cast<int>(object.actions.indexOf(action));
        return index >= 0 && answered(QDBusMessage::createMethodCall(object.service, object.path,
                                                                     "org.a11y.atspi.Action", "DoAction")
                                      << index);
    }
    // Types `text` at the start of the object's text, as a reader edits a field; whether it ran.
    bool type(const Found& object, const QString& text) {
        return answered(QDBusMessage::createMethodCall(object.service, object.path,
                                                       "org.a11y.atspi.EditableText", "InsertText")
                        << 0 << text << static_cast<int>(text.size()));
    }

  private:
    using Reference = std::pair<QString, QString>;

    void run(const std::function<void(QDBusConnection&)>& work) {
        std::atomic<bool> finished{false};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            const QDBusMessage ask = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
            if (ask.type() == QDBusMessage::ReplyMessage && !ask.arguments().isEmpty()) {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(ask.arguments().at(0).toString(), QStringLiteral("reader"));
                if (bus.isConnected()) work(bus);
                QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
            }
            finished = true;
        }));
        reader->start();
        // Given up on, the reader stops at its next object rather than wait out a call per object while
        // nothing answers.
        if (!a_.runUntil([&] { return finished.load(); }, 120000)) {
            abandoned_ = true;
            ADD_FAILURE() << "the reader did not finish";
        }
        reader->wait();
    }
    // Whether the bus answered `message` without an error.
    bool answered(const QDBusMessage& message) {
        bool done = false;
        run([&](QDBusConnection& bus) { done = bus.call(message).type() == QDBusMessage::ReplyMessage; });
        return done;
    }
    static QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path,
                             const QString& interface, const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return bus.call(message, QDBus::Block, 10000);
    }
    static QString property(QDBusConnection& bus, const QString& service, const QString& path,
                            const QString& name) {
        const QDBusMessage reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.a11y.atspi.Accessible"), name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
    }
    static std::vector<Reference> children(QDBusConnection& bus, const QString& service,
                                           const QString& path) {
        std::vector<Reference> out;
        const QDBusMessage reply = call(bus, service, path, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const auto list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            out.emplace_back(childService, childPath.path());
        }
        list.endArray();
        return out;
    }
    void walkFrom(QDBusConnection& bus, const QString& service, const QString& path,
                  std::vector<Found>& found, int depth) {
        if (depth > 60 || abandoned_) return;
        Found here;
        here.service = service;
        here.path = path;
        here.name = property(bus, service, path, "Name");
        here.description = property(bus, service, path, "Description");
        const QDBusMessage role = call(bus, service, path, "org.a11y.atspi.Accessible", "GetRoleName");
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
            here.role = role.arguments().at(0).toString();
        const QDBusMessage state = call(bus, service, path, "org.a11y.atspi.Accessible", "GetState");
        if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
            const auto words = qdbus_cast<QList<uint>>(state.arguments().at(0));
            here.showing = !words.isEmpty() && (words.at(0) & (1u << kStateShowing)) != 0;
        }
        const QDBusMessage actions = call(bus, service, path, "org.a11y.atspi.Action", "GetActions");
        if (actions.type() == QDBusMessage::ReplyMessage && !actions.arguments().isEmpty()) {
            const auto list = actions.arguments().at(0).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString name, description, keys;
                list.beginStructure();
                list >> name >> description >> keys;
                list.endStructure();
                here.actions << name;
            }
            list.endArray();
        }
        found.push_back(here);
        for (const auto& [childService, childPath] : children(bus, service, path))
            walkFrom(bus, childService, childPath, found, depth + 1);
    }

    testing::AssembledApplication& a_;
    std::atomic<bool> abandoned_{false};
};

const Found* shownControl(const std::vector<Found>& found, const QString& role, const QString& name) {
    for (const Found& object : found)
        if (object.role == role && object.name == name && object.showing) return &object;
    return nullptr;
}

const Found* anyControl(const std::vector<Found>& found, const QString& role, const QString& name) {
    for (const Found& object : found)
        if (object.role == role && object.name == name) return &object;
    return nullptr;
}

// The window's item a reader's object stands for: Qt's bridge names each object on the bus after its
// accessibility id.
QQuickItem* itemOf(const Found& object) {
    QAccessibleInterface* at = QAccessible::accessibleInterface(object.path.section('/', -1).toUInt());
    return at ? qobject_cast<QQuickItem*>(at->object()) : nullptr;
}

std::string listed(const std::vector<Found>& found) {
    std::string out;
    for (const Found& object : found)
        if (!object.role.isEmpty())
            out += "\n  " + object.role.toStdString() + " \"" + object.name.toStdString() + "\"" +
                   (object.showing ? " showing" : "");
    return out;
}

struct ReaderWindow {
    explicit ReaderWindow(bool signedIn)
        : a([signedIn](Application::Options& o) {
              if (!signedIn) {
                  o.signInDemoAccount = false;
                  return;
              }
              o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                              Timestamp::format(std::chrono::system_clock::now()));
              o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
          }) {}
    void start() {
        a.launch();
        window = a.delegate().mainWindow();
        ASSERT_NE(window, nullptr);
        window->resize(1000, 720);
        window->show();
        view = window->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
    }
    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), name));
    }
    bool shown(const QString& name) {
        QQuickItem* it = item(name);
        return it && it->isVisible();
    }
    void click(const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_TRUE(it && it->isVisible()) << name.toStdString();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        a.runUntil([] { return false; }, 300);
    }

    testing::AssembledApplication a;
    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
};

void readTheWindowOverTheBus() {
    SessionBus bus;
    ASSERT_TRUE(bus.problem().empty()) << bus.problem();
    testing::ensureWidgetApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_FALSE(QAccessible::isActive());

    {
        SCOPED_TRACE("the sign-in form, the screen reader started once it was up");
        ReaderWindow w(false);
        ASSERT_NO_FATAL_FAILURE(w.start());
        ASSERT_TRUE(w.a.runUntil([&] { return w.shown("submitButton"); }));
        w.a.runUntil([] { return false; }, 300);
        ASSERT_TRUE(startScreenReader());
        ASSERT_TRUE(w.a.runUntil([] { return QAccessible::isActive(); }, 30000))
            << "Qt's bridge never turned accessibility on";
        BusReader reader(w.a);
        const auto found = reader.walk();
        ASSERT_FALSE(found.empty()) << "the application is not on the accessibility bus";
        EXPECT_NE(shownControl(found, "text", "Email"), nullptr) << listed(found);
        EXPECT_TRUE(shownControl(found, "password text", "Password, at least 8 characters") ||
                    shownControl(found, "text", "Password, at least 8 characters"))
            << listed(found);
        const Found* consent =
            shownControl(found, "check box", "I am 18 or older and agree to the Terms and Privacy Policy.");
        ASSERT_NE(consent, nullptr) << listed(found);
        EXPECT_TRUE(consent->actions.contains("Toggle") || consent->actions.contains("Press"))
            << consent->actions.join(", ").toStdString();
        EXPECT_NE(shownControl(found, "push button", "Create account"), nullptr) << listed(found);
    }
    {
        SCOPED_TRACE("the settings sheet, the screen reader running before the window loaded");
        ReaderWindow w(true);
        ASSERT_NO_FATAL_FAILURE(w.start());
        ASSERT_TRUE(w.a.runUntil([&] { return w.shown("settingsButton"); }));
        // Short enough that the song page scrolls: its scroll bar has somewhere to go.
        w.window->resize(1000, 400);
        w.click("settingsButton");
        ASSERT_TRUE(w.shown("settingsSheet"));
        BusReader reader(w.a);
        const auto found = reader.walk();
        for (const char* name : {"Audio analysis", "Share conversations to help improve Velmora",
                                 "Arrange Logic and Velmora side by side when Velmora opens"}) {
            const Found* toggle = shownControl(found, "check box", name);
            EXPECT_NE(toggle, nullptr) << name << listed(found);
            if (toggle) {
                EXPECT_FALSE(toggle->description.isEmpty()) << name;
            }
        }
        EXPECT_NE(shownControl(found, "dialog", "Settings"), nullptr) << listed(found);
        // Behind the sheet: found, not showing, and its press does nothing.
        const Found* feedback = anyControl(found, "push button", "Send feedback or report a bug");
        ASSERT_NE(feedback, nullptr) << listed(found);
        EXPECT_FALSE(feedback->showing);
        ASSERT_TRUE(reader.act(*feedback, "Press")) << feedback->actions.join(", ").toStdString();
        w.a.runUntil([] { return false; }, 500);
        EXPECT_FALSE(w.shown("feedbackSheet"));
        EXPECT_TRUE(w.shown("settingsSheet"));

        // Qt's own controls behind it, the new chat's field and the song page's scroll bar: not showing,
        // and nothing a reader does to them moves the keyboard, the text or the page; with the sheet gone,
        // each does.
        const Found* field = anyControl(found, "text", "Start a new chat\u2026");
        const Found* bar = nullptr;
        for (const Found& object : found)
            if (object.role == "scroll bar" && itemOf(object) &&
                itemOf(object)->parentItem() == w.item("projectPageScroll"))
                bar = &object;
        ASSERT_TRUE(field && bar) << listed(found);
        QQuickItem* fieldItem = itemOf(*field);
        QQuickItem* barItem = itemOf(*bar);
        ASSERT_LT(barItem->property("size").toDouble(), 1.0) << "the song page does not scroll";
        const auto now = [&] {
            const QQuickItem* keyboard = w.view->quickWindow()->activeFocusItem();
            return QString("keyboard in %1 \"%2\", text \"%3\", page at %4")
                .arg(keyboard ? keyboard->metaObject()->className() : "nothing",
                     keyboard ? keyboard->objectName() : QString(), fieldItem->property("text").toString())
                .arg(barItem->property("position").toDouble())
                .toStdString();
        };
        // What a reader does to them: every action each lists, and typing into the field.
        struct Step {
            std::string what;
            std::function<bool()> run;
        };
        std::vector<Step> steps;
        for (const Found* control : {field, bar}) {
            ASSERT_FALSE(control->actions.isEmpty()) << control->role.toStdString() << " lists no actions";
            QStringList actions = control->actions;
            actions.removeDuplicates();
            for (const QString& action : actions)
                steps.push_back({(control->role + " " + action).toStdString(),
                                 [&reader, control, action] { return reader.act(*control, action); }});
        }
        steps.push_back({"typing", [&reader, field] { return reader.type(*field, "Mix"); }});
        const auto runEachStep = [&](bool acts) {
            for (const Step& step : steps) {
                const std::string before = now();
                ASSERT_TRUE(step.run()) << step.what;
                if (acts) {
                    EXPECT_TRUE(w.a.runUntil([&] { return now() != before; })) << step.what;
                } else {
                    w.a.runUntil([] { return false; }, 200);
                    EXPECT_EQ(now(), before) << step.what;
                }
            }
        };
        EXPECT_FALSE(field->showing);
        EXPECT_FALSE(bar->showing);
        ASSERT_NO_FATAL_FAILURE(runEachStep(false));
        EXPECT_TRUE(w.shown("settingsSheet"));
        w.click("closeSettings");
        ASSERT_TRUE(w.a.runUntil([&] { return !w.shown("settingsSheet"); }));
        runEachStep(true);
    }
}

TEST(ScreenReaderOnTheBus, ReadsTheNamedControlsAndNothingBehindASheet) {
    testing::runCurrentTestOnABareDisplay(readTheWindowOverTheBus);
}

}  // namespace
}  // namespace velmora
