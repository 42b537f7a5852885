#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/demo/DemoRequest.hpp"
#include "sim/standins/StandInServer.hpp"

namespace velmora::sim {

// The agent the stand-in backend plays in the demo: it reads the user's plain English request and
// answers the application's agent rounds with real tool calls, one round at a time, the way the
// model would (look at the tracks, read what it needs, change, then `respond`). Its closing words
// are made from the tool outputs it got back: what changed, from what to what, or the error.
// The message is read once, whole, and takes the one route whose form reads every word (see
// DemoRequest.hpp): a yes or a no to what waits, a put-back, a plan, a listen, a question about the
// mix, a change. Anything else gets a question quoting the words no form placed, so a negation, a
// deferral or a question about a command never carries it out. A request in another language gets a
// short note that it speaks English; one that touches no form gets the list of what it can do.
// "Put it back" undoes the newest change still in place, one per request; a plan's yes carries out
// every move the plan offered.
class DemoAgent {
  public:
    using Json = nlohmann::json;

    DemoAgent();

    // The reply to one request on the chat path (every agent round of a turn).
    ScriptedReply reply(const RecordedRequest& request);
    // The reply to an audio analysis request: each clip described from the measurements it carries.
    static ScriptedReply audioReply(const RecordedRequest& request);
    // A clip's description in words from its measured summary (the request's `dsp` text).
    static std::string describeMeasurements(const std::string& dsp);

    // Where the live readings the composer attaches to a message begin: the user's words end there.
    static constexpr const char* kSnapshotMark = "\n\n---\n[INTERNAL \u2014 Velmora plugin stream";

    // What the agent says it can do, for messages it does not follow.
    static std::string helpText();
    // The title of a chat from the text of a title request.
    static std::string titleFor(const std::string& titleRequest);

    // One step of a turn: the calls of the next round, or the closing reply.
    struct Call {
        std::string name;
        Json arguments = Json::object();
    };
    struct Step {
        std::vector<Call> calls;
        std::string prose;     // when there are no calls: the reply
        Json extra = nullptr;  // with the reply: `options` and `plan` of the respond call
    };

    // The request a turn works on, read from its first round.
    struct Ask {
        std::string message;                    // the user's words
        std::vector<std::string> historyTexts;  // earlier items of the thread, oldest first
        std::vector<bool> fromUser;             // whether each of them is the user's (empty: not known)
    };

    // A turn in progress: what was asked and every tool output so far (by call name, newest last).
    struct Turn {
        Ask ask;
        int round = 0;
        int number = 0;  // the turn's place among the agent's turns
        int nextCall = 1;
        std::vector<std::pair<std::string, Json>> outputs;  // call name, parsed output
        std::map<std::string, std::string> callNames;       // call id → name
        Json memo = Json::object();                         // what a plan step keeps between rounds
        std::optional<DemoRequest> request;                 // the message as read, once read whole
    };

    // The next step of a turn given its outputs so far (public for tests of the wording).
    static Step next(Turn& turn);

    // How many turns are held for a later round. A turn whose reply closed it is held in case the
    // reply is refused and sent back; only the newest are kept, so a long run holds a bounded number.
    std::size_t turnsHeld();
    static constexpr std::size_t kTurnsKept = 256;

  private:
    static std::optional<Ask> readAsk(const Json& body);
    ScriptedReply answer(Turn& turn, const std::string& responseId);
    // A call id no other call of any thread has: the agent's own stem, the turn and the call.
    std::string callId(Turn& turn) const;

    std::mutex mutex_;
    // Holds the turn for its next round, forgetting the oldest beyond `kTurnsKept`.
    void hold(const std::string& responseId, const Turn& turn);

    std::map<std::string, Turn> turns_;  // by the id of the reply that left the turn open
    std::deque<std::string> heldOrder_;  // the ids of `turns_` as they were held, oldest first
    int nextResponse_ = 1;
    int nextTurn_ = 1;
    std::string idStem_;  // random per agent, so a thread kept from an earlier run never repeats an id
};

}  // namespace velmora::sim
