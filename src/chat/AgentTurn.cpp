#include "chat/AgentTurn.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include "base/Text.hpp"
#include "chat/AgentReplyUtilities.hpp"
#include "chat/BackendChatResponseParser.hpp"
#include "chat/ChatResponseComposer.hpp"
#include "chat/ToolLogger.hpp"
#include "conversation/ArtifactStore.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

using json::Json;
using Builder = BackendChatRequestBuilder;
namespace replies = AgentReplyUtilities;

namespace {

constexpr const char* kFreeTextNudge =
    "You emitted free text but did not call a tool. Free text is never shown to the user. If the work isn't "
    "finished (you were about to check, expand, read, listen, or change something), do NOT wrap up \u2014 "
    "call "
    "that next tool now and keep going. Only when your reply is final, call `respond` with it in `prose` "
    "(and a "
    "`visual` if appropriate); that tool ends the turn.";
constexpr const char* kEmptyReplyNudge =
    "You returned no text and no tool calls. If you have the data you need, answer the user now. If you "
    "still "
    "need more data, call another tool.";
constexpr const char* kRoundLimitDescription = "The agent loop reached its round limit before finishing.";
constexpr const char* kNotRunSummary = "Not run: the turn ran out of steps.";

AgentTurn::Failure roundLimitFailure() {
    return {std::nullopt, kRoundLimitDescription, false};
}

bool isCancellation(const BackendChatError& error) {
    return error.kind == BackendChatError::Kind::Transport && error.transport &&
           error.transport->code == HttpErrorCode::Cancelled;
}

}  // namespace

AgentTurn::AgentTurn(ChatOrchestrator& orchestrator, ChatRequest request,
                     ChatOrchestrator::TurnObserver observer, TurnCancellation cancellation) noexcept
    : o_(orchestrator),
      request_(std::move(request)),
      observer_(std::move(observer)),
      cancellation_(std::move(cancellation)) {}

void AgentTurn::emit(AgentEvent event) {
    if (observer_.onEvent) observer_.onEvent(event);
}

void AgentTurn::run() {
    try {
        runTurn();
    } catch (...) {
        // The failure exit could not finish either (memory still short): the turn's events end
        // here all the same, so the window leaves its busy state, and Logic is put back.
        endAfterFailedExit();
    }
}

AgentTurn::Failure AgentTurn::failureFrom(std::exception_ptr error) {
    return {std::nullopt, describeFailure(error), false};
}

void AgentTurn::runTurn() {
    try {
        start();
        auto& s = o_.s_;
        // Another song may have opened since the last batch: what belongs to the song before (its
        // Mixer picture, bus map and captures) goes before the context reads any of it.
        o_.toolExecutor_.checkProjectChange();
        // What the model is told about the session is gathered before the turn announces its first
        // request.
        Builder::RuntimeContextInput context;
        context.health = o_.providers_.healthSnapshot ? o_.providers_.healthSnapshot() : HealthResponse{};
        auto songBrief = s.conversationStore.songBrief(threadID_);
        context.projectName = projectName_;
        if (o_.providers_.monitoredTrackNames)
            context.monitoredTrackNames = o_.providers_.monitoredTrackNames();
        context.allTracks = o_.collectAllTracks();
        if (!s.logicInspector.mixerSnapshotValuesDirty && s.logicInspector.lastMixerSnapshot)
            context.mixerSnapshot = ProjectStripsInput::from(*s.logicInspector.lastMixerSnapshot);
        if (o_.providers_.trackDescriptions) context.trackDescriptions = o_.providers_.trackDescriptions();
        if (o_.providers_.songSections) context.songSections = o_.providers_.songSections();
        std::optional<AttachedCaptureInput> attachments;
        if (o_.providers_.attachedCaptures) {
            auto queued =
                o_.providers_.attachedCaptures(threadID_, request_.includePendingCaptures.value_or(false));
            attachments = std::move(queued.input);
            carriedCaptures_ = std::move(queued.queued);
        } else if (request_.includePendingCaptures.value_or(false)) {
            carriedCaptures_ = s.conversationStore.pendingCaptures(threadID_);
        }
        s.toolLogger.beginTurn(request_.message, threadID_);
        emit({AgentEvent::Thinking{}});

        std::vector<Memory> memories = s.memoryStore.masterMemories();
        if (projectName_ && !projectName_->empty()) {
            auto song = s.memoryStore.songMemories(*projectName_);
            memories.insert(memories.end(), song.begin(), song.end());
        }
        if (!s.defaults.boolean("Velmora.demoMode"))
            std::erase_if(memories,
                          [](const Memory& m) { return text::startsWith(m.note, "DEMO PLAYBOOK"); });
        context.memories = memories;
        context.passiveCapture = capture_;
        context.busToTrack = s.logicInspector.busToTrackCache;
        context.now = s.clock.wallNow();

        // Offered only when this very request reaches the backend; a failed turn offers it again.
        bool alreadyOffered = false;
        if (capture_) {
            std::lock_guard lock(o_.offeredCaptureLock_);
            auto it = o_.offeredCaptureSegments_.find(threadID_);
            alreadyOffered = it != o_.offeredCaptureSegments_.end() && it->second == capture_->endedAt;
        }
        context.passiveCaptureAlreadyOffered = alreadyOffered;

        std::string currentUserMessage = request_.message;
        if (request_.analysisSnapshot) currentUserMessage += "\n\n" + *request_.analysisSnapshot;

        const bool readOnly = request_.chatMode == ChatModePreferences::Mode::readOnly;
        Json body = Builder::makeAgentBody(
            readOnly,
            Builder::buildInitialAgentInput(history_, currentUserMessage, songBrief, context, attachments),
            std::nullopt);
        AgentStep first = request(body);
        firstRequestDelivered_ = true;
        if (capture_) {
            std::lock_guard lock(o_.offeredCaptureLock_);
            o_.offeredCaptureSegments_[threadID_] = capture_->endedAt;
        }
        roundLoop(std::move(first));
    } catch (const Failure& failure) {
        endAfterError(failure);
    } catch (...) {
        // Any other error of the turn (memory running out while a request is made or a reply read,
        // a provider that fails) ends it the same way.
        endAfterError(failureFrom(std::current_exception()));
    }
}

void AgentTurn::endAfterError(const Failure& failure) {
    if (!storedReply_) return failureExit(failure);
    // The turn has answered: an error after its reply was stored (memory running out while Logic is
    // put back, say) must not add a failed reply after it. The turn ends with its own.
    if (finalSent_)
        endOfTurn();
    else
        respondWithFinal(*storedReply_);
}

void AgentTurn::start() {
    auto& s = o_.s_;
    preflight_ = s.logicInspector.preflightForAgentTurn();
    auto state = s.conversationStore.conversationState(request_.threadID);
    // The store gave its empty answer for lack of memory: the turn cannot know its thread, and ends
    // through the failure exit (which stores the message in the request's thread).
    if (!state.ok) throw std::bad_alloc();
    threadID_ = state.currentThreadID;
    userEntryIndex_ = static_cast<std::int64_t>(state.entries.size());
    for (const auto& thread : state.threads)
        if (thread.threadID == threadID_) projectName_ = thread.projectName;

    // The history is what came before this message: the message itself goes to the model once, as
    // the current message, so it is read before the user entry is stored.
    // A history the store could not read for lack of memory is not the thread's: the model would be
    // told of no earlier talk and no changes. The turn ends through the failure exit.
    bool historyRead = false;
    bool olderRead = false;
    history_ = s.conversationStore.recentEntries(threadID_, 40, &historyRead);
    auto older = s.conversationStore.entriesBeforeRecent(threadID_, 40, &olderRead);
    if (!historyRead || !olderRead) throw std::bad_alloc();
    if (auto ledger = Builder::changeLedger(older, 30)) {
        ConversationEntry entry;
        entry.role = ConversationRole::assistant;
        entry.content = *ledger;
        history_.insert(history_.begin(), entry);
    }

    if (o_.providers_.inFlightCapture) capture_ = o_.providers_.inFlightCapture();
    if (!capture_ && o_.providers_.passiveCapture) capture_ = o_.providers_.passiveCapture();
    std::optional<std::string> captureNote;
    if (capture_) {
        std::lock_guard lock(o_.offeredCaptureLock_);
        auto it = o_.offeredCaptureSegments_.find(threadID_);
        if (it == o_.offeredCaptureSegments_.end() || it->second != capture_->endedAt)
            captureNote = ChatOrchestrator::formatCaptureNote(*capture_);
    }
    // A message the store could not add for lack of memory is stored by the failure exit; one whose
    // thread is gone is dropped, and the turn goes on.
    if (!s.conversationStore.append(ConversationRole::user, request_.message, threadID_, captureNote))
        throw std::bad_alloc();
    userEntryStored_ = true;

    toolsUsed_.clear();
    o_.turnDroveLogic_ = false;
    o_.toolExecutor_.announceTurn(threadID_, request_.message);
}

AgentStep AgentTurn::request(const Json& body) {
    if (cancellation_.isCancelled()) throw Failure{std::nullopt, "The turn was cancelled.", true};
    auto reply = o_.s_.backend.sendRequest(
        body, std::nullopt, [cancellation = cancellation_] { return cancellation.isCancelled(); });
    if (cancellation_.isCancelled()) throw Failure{std::nullopt, "The turn was cancelled.", true};
    if (!reply.ok())
        throw Failure{reply.error(), reply.error().errorDescription(), isCancellation(reply.error())};
    auto step = BackendChatResponseParser::parseAgentStep(reply.value());
    if (!step.ok()) throw Failure{step.error(), step.error().errorDescription(), false};
    return step.value();
}

Json AgentTurn::laterRoundBody(const std::string& previousResponseID,
                               const std::vector<AgentToolOutputPayload>& outputs,
                               const std::optional<std::string>& followUp) const {
    const bool readOnly = request_.chatMode == ChatModePreferences::Mode::readOnly;
    return Builder::makeAgentBody(readOnly, Builder::buildContinuationInput(outputs, followUp),
                                  previousResponseID);
}

AgentStep AgentTurn::nudge(const AgentStep& step, const std::string& message) {
    emit({AgentEvent::Thinking{}});
    return request(laterRoundBody(step.responseID, {}, message));
}

AgentStep AgentTurn::wrapUp(const AgentStep& step) {
    auto landed = ChatResponseComposer::landedChanges(toolsUsed_);
    const std::string changeLine =
        landed.empty() ? "No change landed in Logic this turn."
                       : "Changes that actually landed in Logic this turn: " + text::join(landed, " ");
    const std::string wrapUpText =
        "Not run: this turn has used all of its steps. Do not call any more tools. " + changeLine +
        " Call respond now, in the user's language, reporting ONLY those changes as done (nothing else was "
        "applied, listened to, or muted), what you found, and the single next step you suggest. If the job "
        "you set "
        "out to do is not finished, say exactly what is left: a plugin that was added but never set up is "
        "running "
        "on its default settings and is not doing the job yet, so say that and offer to finish it or take it "
        "off. "
        "Nothing was checked by ear unless a listen ran after the last change.";
    auto outputs = replies::notRunOutputs(step.toolCalls, wrapUpText);
    for (const auto& call : step.toolCalls)
        if (call.name != "respond") toolsUsed_.push_back({call.name, kNotRunSummary, false, call.callID});
    emit({AgentEvent::Thinking{}});
    return request(laterRoundBody(step.responseID, outputs, wrapUpText));
}

void AgentTurn::roundLoop(AgentStep step) {
    round_ = 0;
    bool freeTextNudged = false;
    bool wrappedUp = false;
    std::int64_t respondOnlyRounds = 0;
    for (;;) {
        const bool hasText = step.assistantText.has_value();
        const bool hasCalls = !step.toolCalls.empty();
        const bool belowLimit = round_ < ChatOrchestrator::kRoundLimit;
        if (hasText && !hasCalls) {
            if (belowLimit && !freeTextNudged) {
                step = nudge(step, kFreeTextNudge);
                ++round_;
                freeTextNudged = true;
                continue;
            }
            finalReplyFromText(*step.assistantText);
            return;
        }
        if (!hasCalls) {
            if (!belowLimit) throw roundLimitFailure();
            step = nudge(step, kEmptyReplyNudge);
            ++round_;
            continue;
        }
        if (!belowLimit) {
            if (!wrappedUp) {
                step = wrapUp(step);
                ++round_;
                wrappedUp = true;
                continue;
            }
            // After the wrap-up only rounds of respond calls run, and only a few: a refused reply can
            // be corrected, but a model that never gets one accepted cannot keep the turn open.
            if (respondOnlyRounds >= ChatOrchestrator::kRespondOnlyRoundsAfterWrapUp ||
                !replies::allCallsAreRespond(step.toolCalls))
                throw roundLimitFailure();
            ++respondOnlyRounds;
        }

        for (const auto& call : step.toolCalls)
            if (call.name != "respond")
                emit({AgentEvent::ToolCallStarted{ToolCallInfo::started(call, round_)}});
        if (ChatOrchestrator::callsTouchLogic(step.toolCalls)) o_.turnDroveLogic_ = true;
        auto outputs = o_.toolExecutor_.executeToolCalls(step.toolCalls, request_, threadID_, round_,
                                                         projectName_, toolsUsed_, cancellation_);
        if (afterBatch(step, outputs)) return;
        emit({AgentEvent::Thinking{}});
        step = request(laterRoundBody(step.responseID, outputs, std::nullopt));
        ++round_;
    }
}

bool AgentTurn::afterBatch(const AgentStep& step, const std::vector<AgentToolOutputPayload>& outputs) {
    auto& store = o_.s_.conversationStore;
    for (const auto& call : replies::callsWithOutputs(step.toolCalls, outputs)) {
        if (call.name == "respond") continue;
        const auto* output = replies::outputForCallID(call.callID, outputs);
        std::optional<std::vector<ArtifactRef>> artifacts;
        if (output->additionalImageAttachments && !output->additionalImageAttachments->empty())
            artifacts = ArtifactStore::save(*output->additionalImageAttachments, threadID_, call.callID);
        auto info = ToolCallInfo::started(call, round_);
        info.finish(ToolExecution::lastRecordFor(toolsUsed_, call.callID), output, artifacts);
        // A call the store could not add for lack of memory would be missing from every later
        // ledger: the turn ends through the failure exit.
        if (!store.appendToolCall(info, userEntryIndex_, threadID_)) throw std::bad_alloc();
        emit({AgentEvent::ToolCallCompleted{info}});
    }
    const auto* respond = replies::firstRespondCall(step.toolCalls);
    if (!respond) return false;
    const auto* output = replies::outputForCallID(respond->callID, outputs);
    if (!output) return false;
    auto parsed = json::parse(output->outputJSON);
    if (!parsed || !parsed->is_object()) return false;
    auto status = parsed->find("status");
    if (status != parsed->end() && status->is_string() && status->get<std::string>() == "error") return false;
    finalReplyFromRespond(*respond, *parsed);
    return true;
}

void AgentTurn::finalReplyFromRespond(const AgentToolCall& respond, const Json& output) {
    auto& store = o_.s_.conversationStore;
    auto prose =
        output.contains("prose") && output["prose"].is_string() ? output["prose"].get<std::string>() : "";
    auto options = replies::responseOptions(respond.argumentsJSON);
    if (output.contains("diagramType") && output["diagramType"].is_string()) {
        ToolCallInfo card;
        card.id = respond.callID;
        card.toolName = "show_visual";
        card.displayName = "Analysis";
        card.arguments = respond.argumentsJSON;
        card.roundIndex = round_;
        card.status = ToolCallStatus::completed;
        card.summary = output.contains("diagramSummary") && output["diagramSummary"].is_string()
                           ? output["diagramSummary"].get<std::string>()
                           : "Analysis";
        card.succeeded = true;
        Json data = output;
        data.erase("prose");
        data.erase("diagramSummary");
        card.resultJSON = json::dumpCompact(data);
        emit({AgentEvent::ToolCallStarted{card}});
        if (!store.appendToolCall(card, userEntryIndex_, threadID_)) throw std::bad_alloc();
        emit({AgentEvent::ToolCallCompleted{card}});
    }
    auto plan = TreatmentPlan::fromRespondArguments(respond.argumentsJSON);
    if (plan) o_.toolExecutor_.notePlanProposed(*plan);
    finishTurn(prose);
    auto storedPlan = plan ? plan : ChatResponseComposer::landedPlanFallback(toolsUsed_);
    store.append(ConversationRole::assistant, prose, threadID_, std::nullopt, options, storedPlan);
    storedReply_ = prose;
    respondWithFinal(prose);
}

void AgentTurn::finalReplyFromText(const std::string& text) {
    finishTurn(text);
    o_.s_.conversationStore.append(ConversationRole::assistant, text, threadID_);
    storedReply_ = text;
    respondWithFinal(text);
}

std::optional<std::string> AgentTurn::replyThread() const {
    // Before the store named the turn's thread, the request's own stands for it.
    if (threadID_.empty()) return request_.threadID;
    return threadID_;
}

void AgentTurn::respondWithFinal(const std::string& message) {
    auto state = o_.s_.conversationStore.conversationState(replyThread());
    ChatResponse response;
    response.assistantMessage = message;
    response.toolsUsed = toolsUsed_;
    response.activitySummary = ChatResponseComposer::makeActivitySummary(toolsUsed_);
    // A state the store could not read for lack of memory names no thread: the reply still goes to
    // the turn's own, so the window stays on it.
    response.threadID = state.ok ? state.currentThreadID : replyThread().value_or(std::string());
    response.threadTitle = state.currentThreadTitle;
    response.availableThreads = state.threads;
    response.requestCount = round_ + 1;
    finalSent_ = true;
    emit({AgentEvent::FinalResponse{response}});
    endOfTurn();
}

void AgentTurn::failureExit(const Failure& failure) {
    const bool cancelled = failure.cancelled || cancellation_.isCancelled();
    finishTurn("ERROR: " + failure.description);
    // A turn that failed before the user's message was stored (while Logic was made ready or the
    // capture read, say) stores it now: the message the user sent stays in the chat, before whatever
    // answers it.
    if (!userEntryStored_) {
        o_.s_.conversationStore.append(ConversationRole::user, request_.message, replyThread());
        userEntryStored_ = true;
    }
    std::string reply;
    if (!cancelled) {
        reply = failure.backend ? ChatResponseComposer::makeFallbackAssistantReply(*failure.backend)
                                : ChatResponseComposer::makeFallbackAssistantReply(failure.description);
        o_.s_.conversationStore.append(ConversationRole::assistant, reply, replyThread());
        emit({AgentEvent::Error{failure.description}});
    }
    respondWithFinal(reply);
}

void AgentTurn::finishTurn(const std::optional<std::string>& agentResponse) {
    auto& s = o_.s_;
    // Captures leave the queue only once a request carried them to the model, and only those it
    // carried: an image queued while the turn ran goes with the next message.
    if (request_.includePendingCaptures.value_or(false) && firstRequestDelivered_)
        s.conversationStore.removePendingCaptures(carriedCaptures_, threadID_);
    if (s.hooks.closeOpenPluginAndRestoreEditorView) s.hooks.closeOpenPluginAndRestoreEditorView();
    if (s.hooks.clearPluginInspectorTurnState) s.hooks.clearPluginInspectorTurnState();
    if (o_.turnDroveLogic_ && s.hooks.activateApplication) {
        auto front = s.logicInspector.services().workspace.frontmostApplication();
        auto logic = s.logicInspector.logicApplication();
        const std::optional<Pid> frontPid = front ? std::optional<Pid>(front->pid) : std::nullopt;
        const std::optional<Pid> logicPid = logic ? std::optional<Pid>(logic->pid) : std::nullopt;
        if (frontPid == logicPid) s.hooks.activateApplication();
    }
    s.toolLogger.endTurn(round_, agentResponse);
    o_.toolExecutor_.restoreFoldersExpandedThisTurn(request_.message);
}

void AgentTurn::endOfTurn() {
    endStream();
    // Last of all: the Inspector boxes and the automation lanes as the preflight found them.
    putLogicBack();
}

void AgentTurn::endStream() {
    if (streamEnded_) return;
    streamEnded_ = true;
    if (observer_.onFinished) observer_.onFinished();
}

void AgentTurn::putLogicBack() {
    if (logicPutBack_) return;
    logicPutBack_ = true;
    o_.s_.logicInspector.finishAgentTurn(preflight_);
}

void AgentTurn::endAfterFailedExit() noexcept {
    // Each closing step that has not run yet, each as far as it goes.
    try {
        endStream();
    } catch (...) {
    }
    try {
        putLogicBack();
    } catch (...) {
    }
}

}  // namespace velmora
