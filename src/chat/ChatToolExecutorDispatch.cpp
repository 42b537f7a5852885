#include <chrono>
#include <exception>
#include <new>

#include "base/Text.hpp"
#include "base/Time.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorCallContext.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "chat/ToolLogger.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/Log.hpp"
#include "plugins/InstalledPluginInventory.hpp"

namespace velmora {

struct ChatToolExecutor::Held {
    ChatToolExecutorState state;
    ListenToolState listenState;
    std::optional<InstalledPluginInventory> installedPlugins;
};

ChatToolExecutor::ChatToolExecutor(Services services)
    : held_(std::make_unique<Held>()),
      s_(std::move(services)),
      state_(held_->state),
      listenState_(held_->listenState),
      installedPlugins_(held_->installedPlugins) {
    state_.turnStartedAt = s_.clock.now();
}

ChatToolExecutor::~ChatToolExecutor() {
    std::lock_guard lock(reportsMutex_);
    for (auto& entry : reports_) entry.first.join();
}

void ChatToolExecutor::beginTurn(const std::string& threadID, const std::string& userMessage) {
    state_.paramAdjustmentsThisTurn[threadID].clear();
    state_.failureReportsThisTurn = 0;
    state_.foldersExpandedThisTurn.clear();
    state_.currentTurnUserMessage = userMessage;
    if (state_.currentThreadID != threadID) state_.unheardChanges.entries.clear();
    state_.currentThreadID = threadID;
    state_.removalsThisTurn = 0;
    state_.removedIndicesThisTurn.clear();
    state_.tracksWrittenThisTurn.clear();
    state_.soundToolsThisTurn.clear();
    state_.toneShapedThisTurn.clear();
    state_.unresponsiveThisTurn = 0;
    state_.unresponsiveTotalThisTurn = 0;
    state_.listensThisTurn.clear();
    state_.studyGateRefusedAt.clear();
    state_.turnCounter += 1;
    state_.turnStartedAt = s_.clock.now();
}

void ChatToolExecutor::announceTurn(const std::string& threadID, const std::string& userMessage) {
    announcedTurn_ = AnnouncedTurn{threadID, userMessage};
}

void ChatToolExecutor::checkProjectChange() {
    auto key = liveProjectKey();
    if (!key) return;
    if (!state_.lastProjectForActivityMap || *state_.lastProjectForActivityMap == *key) {
        state_.lastProjectForActivityMap = key;
        return;
    }
    runHook(s_.hooks.resetActivityMap);
    logTagged("activity-map", "project changed ('" + *state_.lastProjectForActivityMap + "' \u2192 '" + *key +
                                  "') \u2014 map reset");
    state_.velmoraPresenceCache.clear();
    state_.unheardChanges.entries.clear();
    state_.rememberedAsks.clear();
    state_.silentListenCount.clear();
    state_.sendOffers.clear();
    state_.busesCreatedThisSession.clear();
    state_.outputVelmoraConfirmed = false;
    state_.sidechainKeys.clear();
    // What was heard, read, set or added in the song before says nothing of a track of the same name
    // in this one, also while a chat of that song stays open.
    state_.listensThisTurn.clear();
    state_.pluginsSeenThisThread.clear();
    state_.listenAnalysisByThread.clear();
    state_.pluginsAddedByUs.clear();
    state_.bandsPlacedByUs.clear();
    listenState_.fadersLeftAt.clear();
    // A capture of the song before would answer for a track of the same name in this one.
    if (readTools.audioSnapshots) readTools.audioSnapshots->removeListenSnapshots();
    s_.logicInspector.busToTrackCache.clear();
    s_.logicInspector.lastMixerSnapshot.reset();
    state_.lastProjectForActivityMap = key;
}

std::vector<AgentToolOutputPayload> ChatToolExecutor::executeToolCalls(
    const std::vector<AgentToolCall>& calls, const ChatRequest& request, const std::string& threadID,
    std::int64_t roundIndex, const std::optional<std::string>& currentProjectName,
    std::vector<ToolExecution>& toolsUsed, const TurnCancellation& cancellation) {
    cancellation_ = cancellation;
    if (announcedTurn_) {
        const AnnouncedTurn turn = std::move(*announcedTurn_);
        announcedTurn_.reset();
        beginTurn(turn.threadID, turn.userMessage);
    }
    checkProjectChange();
    std::vector<AgentToolOutputPayload> outputs;
    if (calls.empty()) return outputs;

    const CallContext context{request, threadID, roundIndex, currentProjectName};
    bool pluginWindowOpen = false;
    bool shieldUp = false;
    bool listenFlag = false;
    const bool readOnly = request.chatMode == ChatModePreferences::Mode::readOnly;
    // Whatever still leaves the batch for the turn's failure exit (a call whose error output cannot
    // be made either), Logic's plug-in window is closed and the shield comes down first.
    struct BatchEndOnThrow {
        ChatToolExecutor& executor;
        const bool& shieldUp;
        const int exceptions = std::uncaught_exceptions();
        ~BatchEndOnThrow() {
            if (shieldUp && std::uncaught_exceptions() > exceptions) executor.lowerShieldAfterBatch();
        }
    } batchEndOnThrow{*this, shieldUp};

    for (const auto& call : calls) {
        if (cancellation.isCancelled()) break;
        // Every output this call adds from here on is enriched when it is an error.
        const std::size_t outputsBefore = outputs.size();
        const std::size_t recordsBefore = toolsUsed.size();
        auto started = s_.clock.now();
        std::optional<std::vector<std::string>> titlesBefore;

        try {
            s_.logicInspector.lastPickerDiagnostics.reset();

            const bool isPluginWindowTool = pluginWindowTools().count(call.name) > 0;
            if (pluginWindowOpen && !isPluginWindowTool)
                runHook(s_.hooks.closeOpenPluginAndRestoreEditorView);
            pluginWindowOpen = isPluginWindowTool;

            const bool blocking = logicBlockingTools().count(call.name) > 0;
            if (blocking && !shieldUp) {
                runHook(s_.hooks.beginLogicOps);
                shieldUp = true;
            }

            if (readOnly && writeToolNames().count(call.name)) {
                outputs.push_back(
                    guardRefusal(call, "read_only",
                                 "Rejected: read-only mode is on, and '" + call.name +
                                     "' changes the mix. Give the user the exact manual move instead "
                                     "(plugin, parameter, value). They can switch the mode next to the "
                                     "chat box when they want changes made for them.",
                                 toolsUsed));
                continue;
            }
            if (blocking) {
                if (auto dialog = s_.logicInspector.openDialogText()) {
                    outputs.push_back(guardRefusal(
                        call, "dialog",
                        "Logic is showing a dialog right now: \"" + *dialog +
                            "\". Nothing can be read or changed reliably until it is dismissed. Stop calling "
                            "tools, "
                            "tell the user exactly what the dialog says, and ask them to close it in Logic, "
                            "then "
                            "continue.",
                        toolsUsed));
                    continue;
                }
            }

            if (call.name == "listen_to_playback") {
                if (auto refusal = checkListenGuards(call, listenFlag, toolsUsed)) {
                    outputs.push_back(enrichedIfError(*refusal, call));
                    continue;
                }
            }

            started = s_.clock.now();
            titlesBefore = s_.logicInspector.logicWindowTitles();
            callWrites_ = {};
            route(call, context, outputs, toolsUsed);
        } catch (...) {
            // A handler answers every failure of its own; whatever still escapes a call before it has
            // its output becomes that output, and the batch goes on.
            if (outputs.size() == outputsBefore)
                outputs.push_back(escapedFailureOutput(call, std::current_exception(), toolsUsed));
        }
        // The call has its output: the steps that follow serve it and never take it away, so each
        // one that fails (memory ran out, say) is given up on its own and the batch goes on.
        auto followUp = [&call](auto&& step) {
            runContained(call.name, "a step after the call failed", step);
        };
        // A handler that leaves no record is judged as failed with no summary, never by the record of an
        // earlier call; nothing is added to the turn's records for it.
        const bool recorded = toolsUsed.size() > recordsBefore;

        if (call.name != "remember" && call.name != "forget") {
            followUp([&] {
                auto memories = resolveMemoriesForToolCall(call.name, call.argumentsJSON, currentProjectName);
                if (!memories.empty()) outputs.back() = augmentOutputWithMemories(outputs.back(), memories);
            });
        }
        const auto durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(s_.clock.now() - started).count();

        followUp([&] {
            const ToolExecution noRecord{call.name, "", false, call.callID};
            const ToolExecution& record = recorded ? toolsUsed.back() : noRecord;
            ToolCallLog log;
            log.timestamp = timefmt::iso8601(s_.clock.wallNow());
            log.callID = call.callID;
            log.tool = call.name;
            log.arguments = call.argumentsJSON;
            log.succeeded = record.succeeded;
            log.summary = record.summary;
            log.resultJSON = outputs.back().outputJSON;
            log.durationMs = durationMs;
            log.roundIndex = roundIndex;
            s_.toolLogger.logToolCall(log);
        });

        if ((!recorded || !toolsUsed.back().succeeded) && !cancellation.isCancelled())
            followUp([&] { sendFailureReport(call, threadID, outputs.back().outputJSON); });

        followUp([&] {
            stampLogicWrite(call.name, call.argumentsJSON, outputs.back().outputJSON, recordsBefore,
                            toolsUsed, callWrites_);
        });
        if (titlesBefore) followUp([&] { logStrayWindows(*titlesBefore, call.name, call.argumentsJSON); });
        if (call.name != "respond")
            for (std::size_t i = outputsBefore; i < outputs.size(); ++i)
                followUp([&] { outputs[i] = enrichedIfError(outputs[i], call); });
    }

    if (shieldUp) lowerShieldAfterBatch();
    return outputs;
}

void ChatToolExecutor::lowerShieldAfterBatch() noexcept {
    // Each step as far as it goes: a plug-in window that cannot be closed never keeps the shield up.
    runContained("dispatch", "closing the plug-in window failed",
                 [&] { runHook(s_.hooks.closeOpenPluginAndRestoreEditorView); });
    runContained("dispatch", "lowering the input shield failed", [&] { runHook(s_.hooks.endLogicOps); });
}

AgentToolOutputPayload ChatToolExecutor::escapedFailureOutput(const AgentToolCall& call,
                                                              std::exception_ptr escaped,
                                                              std::vector<ToolExecution>& toolsUsed) {
    // Nothing here allocates before the error is told apart: memory may be what ran out.
    bool outOfMemory = false;
    try {
        std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        logTaggedIfPossible(call.name, [] { return std::string("stopped: memory ran out"); });
    } catch (const std::exception& e) {
        logTaggedIfPossible(call.name, [&] { return "stopped: " + std::string(e.what()); });
    } catch (...) {
        logTaggedIfPossible(call.name, [] { return std::string("stopped by an exception"); });
    }
    const char* message =
        outOfMemory
            ? "Velmora ran out of memory while running this tool, so it stopped before finishing."
            : "Velmora hit an internal error while running this tool, so it stopped before finishing.";
    return makeToolError(call.callID, call.name, message, std::nullopt, toolsUsed);
}

void ChatToolExecutor::sendFailureReport(const AgentToolCall& call, const std::string& threadID,
                                         const std::string& outputText) {
    if (!s_.hooks.shareConversations || !s_.hooks.shareConversations()) return;
    if (state_.failureReportsThisTurn > 2 || !reportToolFailure) return;
    state_.failureReportsThisTurn += 1;
    // The report is diagnostics: when memory runs out making it (the state dump is large) or a
    // thread cannot be had to send it, it is given up and the batch goes on.
    runContained(call.name, "failure report not sent",
                 [&] { startFailureReport(call, threadID, outputText); });
}

void ChatToolExecutor::startFailureReport(const AgentToolCall& call, const std::string& threadID,
                                          const std::string& outputText) {
    std::string diagnostics;
    if (s_.logicInspector.lastPickerDiagnostics) {
        diagnostics = *s_.logicInspector.lastPickerDiagnostics;
        s_.logicInspector.lastPickerDiagnostics.reset();
    } else if (s_.hooks.axStateDump) {
        diagnostics = s_.hooks.axStateDump(60000);
    }
    std::string report = outputText + "\n\nAX_DIAGNOSTICS:\n" + diagnostics;
    std::lock_guard lock(reportsMutex_);
    std::erase_if(reports_, [](auto& entry) {
        if (!entry.second->load()) return false;
        entry.first.join();
        return true;
    });
    // Room for the thread's entry before it starts: a running thread is always kept to be joined.
    reports_.reserve(reports_.size() + 1);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([reporter = reportToolFailure, threadID, tool = call.name, args = call.argumentsJSON,
                        report = std::move(report), ended] {
        // A report that cannot go out is dropped; nothing waits for it.
        runContained(tool, "failure report not sent", [&] { reporter(threadID, tool, args, report); });
        ended->store(true);
    });
    reports_.emplace_back(std::move(thread), std::move(ended));
}

}  // namespace velmora
