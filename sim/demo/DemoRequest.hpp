#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sim {

// A change the demo agent was asked for, read whole from the user's words: what changes, on which
// tracks, by how much. Each of the agent's write forms has its slots (the action, the tracks, one
// amount with its way, sign and unit); a word outside them is allowed only from a short list of
// fillers ("please", "could you", "for me" …).
struct DemoChange {
    enum class Action {
        setLevel,    // db: the level
        moveLevel,   // db: the signed move
        moveEqGain,  // db: the signed move of the band's gain, hz: where
        pan,
        mute,
        unmute,
        solo,
        unsolo,
        addPlugin,
        removePlugin,
        bypass,
        unbypass,
        movePlugin,
        setControl,
        send,
        rename,
    };
    Action action = Action::setLevel;
    std::vector<std::string> tracks;  // the song's names, in the order the request names them
    double db = 0;
    double hz = 0;
    std::string pan;               // "L30", "R12.5", "C"
    std::string plugin;            // the plug-in the change acts on
    std::string control;           // setControl: the control as named ("Band 1 Gain")
    std::string value;             // setControl: the value as the tool takes it ("-24 dB")
    std::string place;             // movePlugin: "before", "after", "first", "last" or "slot"
    std::string otherPlugin;       // movePlugin: the plug-in it goes before or after
    long long slot = 0;            // movePlugin: the slot it goes to
    std::string bus;               // send: "Bus 1", when the request names the bus
    std::string destination;       // send: the track it goes to, when it names no bus
    std::optional<double> sendDb;  // send: the level, when the request says one
    std::string newName;           // rename: as typed
};

// What a whole message asks of the demo agent, read once: the route it takes and its parts. Each route
// has its own forms, and a message takes a route only when one of its forms reads every word (the
// fillers aside); a word found somewhere in the message picks nothing.
struct DemoRequest {
    enum class Route {
        yes,           // the user's yes to what waits for one (a removal, a plan)
        no,            // the user's no to it
        listenFirst,   // a plan's "Listen first"
        undo,          // put back the newest change still in place (on `tracks`, when one is named)
        plan,          // a plan of kind `plan` (on `tracks`, when the kind takes one)
        listen,        // listen to `tracks` (none: the mix)
        question,      // a question about the `asked` ("level", "pan" or "plugins") of `tracks`
        list,          // list the tracks
        describe,      // describe them
        change,        // `change`
        ask,           // `reply`: what the demo asks back (words it could not place, two requests …)
        unknown,       // words of none of the forms
        tracksNeeded,  // the words can be read only with the song's tracks
    };
    enum class Plan { brighter, sitBetter, muddy, flatDrums };

    Route route = Route::unknown;
    std::optional<DemoChange> change;
    Plan plan = Plan::brighter;
    std::vector<std::string> tracks;
    std::string asked;
    std::string reply;
    bool asksYes =
        false;  // with `ask`: the words asked whether the demo would take a yes ("can you confirm?")
};

// The request a whole message makes on a song with these tracks. Without the tracks (not read yet) only
// the forms that name no track are read; anything else comes back as `tracksNeeded`.
DemoRequest readRequest(const std::string& message,
                        const std::optional<std::vector<std::string>>& trackNames);

// The text with every space separator Unicode has (a no-break space, a narrow one, an ideographic
// one …) written as a plain space.
std::string withPlainSpaces(const std::string& text);

// Whether a character outside ASCII is a letter of some script: a space, a number ("½"), a mark or a
// symbol ("∞", "°", "→", typographic quotes and dashes) is not.
bool isForeignLetter(std::string_view character);

// The request's words that no form accounts for, as a question: "I can't tell what to do with …".
std::string cannotPlace(const std::string& words);

}  // namespace velmora::sim
