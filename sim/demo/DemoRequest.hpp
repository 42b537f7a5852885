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

// What the demo made of a change request: the change, or the question it asks instead (which quotes
// the words it could not place).
struct DemoReading {
    std::optional<DemoChange> change;
    std::string question;
};

// The text with every space separator Unicode has (a no-break space, a narrow one, an ideographic
// one …) written as a plain space.
std::string withPlainSpaces(const std::string& text);

// Whether a character outside ASCII is a letter of some script: a space, a number ("½"), a mark or a
// symbol ("∞", "°", "→", typographic quotes and dashes) is not.
bool isForeignLetter(std::string_view character);

// Whether the words lead with a verb of a change the demo makes ("set", "turn", "pan", "mute" …), after
// the fillers a request may open with.
bool leadsWithChangeVerb(const std::string& message);

// The change a request asks for on a song with these tracks, read in one pass over its words: it is
// read only when one write form accounts for every word; else the question to ask.
DemoReading readChange(const std::string& message, const std::vector<std::string>& trackNames);

// The request's words that no form accounts for, as a question: "I can't tell what to do with …".
std::string cannotPlace(const std::string& words);

}  // namespace velmora::sim
