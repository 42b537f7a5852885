// The demo agent reads a whole message once and takes the one route whose form reads every word: a
// yes or a no to what waits, a put-back, a plan, a listen, a question about the mix, a change. Words
// found somewhere in a message pick nothing; a negation, a deferral or a question about a command is
// asked about.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/demo/DemoRequest.hpp"

namespace velmora {
namespace {

using Route = sim::DemoRequest::Route;
using Plan = sim::DemoRequest::Plan;

const std::vector<std::string> kRoutedSong = {"Kick",     "Snare",       "Bass",      "Keys",
                                              "Lead Vox", "Backing Vox", "Vocal Verb"};

const std::string kCannotPlace = "I can't tell what to do with \u201C";

struct RouteCase {
    std::string message;
    Route route;
    std::vector<std::string> tracks = {};
    std::string reply = {};  // an asked route: the reply's opening
};

TEST(DemoRequestRoutes, EachMessageTakesTheRouteWhoseFormReadsItWhole) {
    const RouteCase cases[] = {
        // The texts the application and the demo send keep their meaning.
        {"Do it", Route::yes},
        {"Yes, do it", Route::yes},
        {"yes", Route::yes},
        {"Yes, remove it", Route::yes},
        {"No, keep it", Route::no},
        {"No", Route::no},
        {"no", Route::no},
        {"Not now", Route::no},
        {"Listen first", Route::listenFirst},
        {"put it back", Route::undo},
        {"undo", Route::undo},
        {"undo that", Route::undo},
        {"revert", Route::undo},
        {"revert that", Route::undo},
        {"go back", Route::undo},
        {"revert the keys", Route::undo, {"Keys"}},
        {"listen to the mix", Route::listen},
        {"listen to the lead vox", Route::listen, {"Lead Vox"}},
        {"listen to the bass", Route::listen, {"Bass"}},
        {"list the tracks", Route::list},
        {"describe the tracks", Route::describe},
        {"Write me a song about trains", Route::unknown},
        // A yes, a put-back or a plan's words inside a negation, a question or a deferral.
        {"I can't confirm that yet", Route::ask, {}, kCannotPlace + "I can't confirm that yet\u201D"},
        {"I can't confirm that", Route::ask, {}, kCannotPlace + "I can't confirm that\u201D"},
        {"can you confirm which tracks the plan touches?",
         Route::ask,
         {},
         kCannotPlace + "which tracks the plan touches\u201D"},
        {"don't confirm anything", Route::ask, {}, kCannotPlace + "don't confirm anything\u201D"},
        {"do it later, not now", Route::ask, {}, kCannotPlace + "later, not now\u201D"},
        {"yes? later", Route::ask, {}, kCannotPlace + "later\u201D"},
        {"don't undo that", Route::ask, {}, kCannotPlace + "don't undo that\u201D"},
        {"do not put it back", Route::ask, {}, kCannotPlace + "do not put it back\u201D"},
        {"never undo my changes", Route::ask, {}, kCannotPlace + "never undo my changes\u201D"},
        {"please don't revert anything", Route::ask, {}, kCannotPlace + "don't revert anything\u201D"},
        {"why can't you undo?", Route::ask, {}, kCannotPlace + "why can't you undo\u201D"},
        {"don't put it back, turn the keys up 2 dB",
         Route::ask,
         {},
         kCannotPlace + "don't put it back, turn the keys up 2 dB\u201D"},
        {"put it back to -20 dB", Route::ask, {}, kCannotPlace + "to -20 dB\u201D"},
        {"yesterday it sounded fine", Route::unknown},
        {"don't do it", Route::ask, {}, kCannotPlace + "don't do it\u201D"},
        // A command asked about with a question mark is a question; asked politely it is a request.
        {"undo?", Route::ask, {}, "Should I? Say \u201Cundo\u201D and I will."},
        {"do it?", Route::ask, {}, "Should I? Say \u201Cdo it\u201D and I will."},
        {"confirm?!", Route::ask, {}, "Should I? Say \u201Cconfirm\u201D and I will."},
        {"mute the snare?", Route::ask, {}, "Should I? Say \u201Cmute the snare\u201D and I will."},
        {"can you undo that?", Route::undo},
        {"could you do it?", Route::yes},
        // Asking the demo to confirm, or what it will do, is a question, asked back as "confirm?" is.
        {"can you confirm?", Route::ask, {}, "Should I? Say \u201Cconfirm\u201D and I will."},
        {"could you confirm?", Route::ask, {}, "Should I? Say \u201Cconfirm\u201D and I will."},
        {"will you do it?", Route::ask, {}, "Should I? Say \u201Cdo it\u201D and I will."},
        // Two requests in one message are asked about.
        {"yes? no, don't",
         Route::ask,
         {},
         "That reads as two requests: \u201Cyes\u201D and \u201Cno, don't\u201D. Which one should I do?"},
        {"ok, undo that",
         Route::ask,
         {},
         "That reads as two requests: \u201Cok\u201D and \u201Cundo that\u201D."},
        {"mute the snare, solo the kick",
         Route::ask,
         {},
         "That reads as two requests: \u201Cmute the snare\u201D and \u201Csolo the kick\u201D."},
        // A darker vocal is no brighter plan; a question about a level is a question.
        {"make the lead vox darker", Route::ask, {}, "I have no plan for a darker Lead Vox yet"},
        {"make my vocal duller", Route::ask, {}, "I have no plan for a duller Lead Vox yet"},
        {"what's the bass level?", Route::question, {"Bass"}},
        {"where is the keys panned?", Route::question, {"Keys"}},
        {"what's on the lead vox?", Route::question, {"Lead Vox"}},
        {"how loud is the bass right now", Route::question, {"Bass"}},
        {"what's the bass level now?", Route::question, {"Bass"}},
        // A level with "make" reads two ways: both are named, with no yes to answer.
        {"can you make the snare -8 dB?",
         Route::ask,
         {},
         "Set Snare to -8 dB, or move it down 8 dB? Say \u201Cset the snare to -8 dB\u201D or \u201Cturn the "
         "snare down 8 dB\u201D."},
        // Words after a blank line are the user's too.
        {"set the kick to -20 dB\n\nactually never mind, leave it",
         Route::ask,
         {},
         kCannotPlace + "actually never mind, leave it\u201D"},
        {"mute the snare\n\njust kidding, don't", Route::ask, {}, kCannotPlace + "kidding, don't\u201D"},
        {"turn the keys up 3 dB\n\nno wait, don't", Route::ask, {}, kCannotPlace + "no wait, don't\u201D"},
        {"mute the snare\n\nunmute the kick", Route::ask, {}, "That reads as two requests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto read = sim::readRequest(c.message, kRoutedSong);
        EXPECT_EQ(read.route, c.route) << read.reply;
        EXPECT_EQ(read.tracks, c.tracks);
        EXPECT_FALSE(read.change.has_value());
        if (!c.reply.empty()) {
            EXPECT_EQ(read.reply.rfind(c.reply, 0), 0u) << read.reply;
        }
    }
}

// A figure a question quotes is cut short as any quoted words are: the first 60 characters and "…".
TEST(DemoRequestRoutes, AQuotedFigureIsCutShort) {
    const std::string digits(12000, '9');
    for (const std::string& message :
         {"set the keys to " + digits + " ms", "turn the keys up " + digits,
          "pan the keys left " + digits + "%", "send the keys to bus 1 at " + digits + " ms"}) {
        SCOPED_TRACE(message.substr(0, 30));
        const auto read = sim::readRequest(message, kRoutedSong);
        EXPECT_EQ(read.route, Route::ask);
        EXPECT_NE(read.reply.find("\u201C" + digits.substr(0, 60) + "\u2026\u201D"), std::string::npos)
            << read.reply.substr(0, 200);
        EXPECT_LT(read.reply.size(), 400u) << read.reply.substr(0, 200);
    }
}

TEST(DemoRequestRoutes, ThePlansAndChangesOfTheSuggestedAsksAndTheHelpAreRead) {
    struct Planned {
        std::string message;
        Plan plan;
        std::vector<std::string> tracks;
    };
    const Planned plans[] = {
        {"Help my vocal sit better", Plan::sitBetter, {"Lead Vox"}},
        {"Why does this sound muddy?", Plan::muddy, {}},
        {"My drums sound flat. Can you tell me why?", Plan::flatDrums, {}},
        {"Make my vocal brighter and more upfront", Plan::brighter, {"Lead Vox"}},
        {"make my vocal brighter", Plan::brighter, {"Lead Vox"}},
    };
    for (const auto& p : plans) {
        SCOPED_TRACE(p.message);
        const auto read = sim::readRequest(p.message, kRoutedSong);
        ASSERT_EQ(read.route, Route::plan) << read.reply;
        EXPECT_EQ(read.plan, p.plan);
        EXPECT_EQ(read.tracks, p.tracks);
    }
    for (const char* change :
         {"set the bass to -6 dB", "turn the keys up 3 dB", "pan the keys left 30", "mute the backing vox",
          "solo the lead vox", "add a limiter to the bass", "bypass the compressor on the lead vox",
          "set the compressor threshold on the lead vox to -24 dB",
          "move the compressor on the lead vox before the eq", "remove the de-esser from the lead vox",
          "rename the keys to Piano", "send the keys to the vocal verb at -15 dB"}) {
        SCOPED_TRACE(change);
        const auto read = sim::readRequest(change, kRoutedSong);
        EXPECT_EQ(read.route, Route::change) << read.reply;
        EXPECT_TRUE(read.change.has_value());
    }
}

// Before the song's tracks are read, only the forms that name no track are taken; the others wait for
// the tracks.
TEST(DemoRequestRoutes, WithoutTheTracksOnlyFormsThatNameNoneAreRead) {
    const std::pair<std::string, Route> cases[] = {
        {"Do it", Route::yes},
        {"No, keep it", Route::no},
        {"put it back", Route::undo},
        {"Listen first", Route::listenFirst},
        {"revert the keys", Route::tracksNeeded},
        {"don't undo that", Route::tracksNeeded},
        {"set the bass to -6 dB", Route::tracksNeeded},
        {"ok, undo that", Route::tracksNeeded},
        {"put it back?", Route::ask},
    };
    for (const auto& [message, route] : cases)
        EXPECT_EQ(sim::readRequest(message, std::nullopt).route, route) << message;
}

}  // namespace
}  // namespace velmora
