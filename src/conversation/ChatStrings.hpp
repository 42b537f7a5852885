#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <string_view>

#include "conversation/ChatLanguage.hpp"

namespace velmora {

// Localised UI strings for the chat window (seven languages) and helpers that fill counts, bars
// and names into them. Model-facing text is English-only and lives elsewhere. Cheap to
// construct; the underlying table is built lazily once and then shared read-only across threads.
struct ChatStrings {
    // One key per text, in table order; a key's raw value is its name and the last-resort text.
    enum class Key {
        goodToGo,
        no,
        yesDoIt,
        planTag,
        doneTag,
        leftAsItWas,
        yoursToSetByHand,
        aiDisclosure,
        yourCall,
        hideOptionsHelp,
        working,
        dropImage,
        listeningDictation,
        askAboutYourMix,
        mixing,
        listeningMode,
        modeHelp,
        attachImage,
        removeAttachedImage,
        removeAttachedImages,
        stop,
        send,
        report,
        reportHelp,
        sideBySideQuestion,
        arrangeNow,
        arrangeNowHelp,
        notNow,
        notOnStereoOut,
        openProjectToStart,
        addItForMe,
        adding,
        addItHelp,
        dismiss,
        noProject,
        backToSong,
        chat,
        changesHelp,
        addSongBrief,
        editSongBrief,
        clearChat,
        capturing,
        removeCaptureHelp,
        fromLastPlaybackHelp,
        logicNotOpenReply,
        beforeThatStopped,
        stopping,
        runListening,
        runStudying,
        runHearing
    };
    static constexpr std::size_t kKeyCount = 50;

    static const char* rawValue(Key key);
    // Nothing for any other text.
    static std::optional<Key> keyFromRaw(std::string_view text);
    // The key's texts in ChatLanguage order, or nothing when the table lacks the key.
    static std::optional<std::array<std::string_view, kAllChatLanguages.size()>> localizations(Key key);

    ChatLanguage language = ChatLanguage::en;

    // Looks up `key` for `language`, falling back to English, and to the raw key name if the key is
    // unknown.
    std::string operator[](Key key) const;

    // Applied/total line for the plan card, e.g. "3 of 5 landed".
    std::string landed(std::int64_t landed, std::int64_t total) const;
    // The plan card's count of steps ("1 move", "0 moves").
    std::string moves(std::int64_t count) const;
    // A plug-in slot label ("slot 3"; "Slot 3" in German).
    std::string slot(std::int64_t number) const;
    // The note under a running tool's card: for listen_to_playback, study_track and analyze_audio only.
    std::optional<std::string> runningNote(std::string_view toolName) const;
    // The composer's over-length message; the limit is written with the system locale's grouping.
    std::string tooLong(std::int64_t max) const;
    // The same with the grouping of `numberLocale`.
    std::string tooLong(std::int64_t max, const std::locale& numberLocale) const;
    // The label of a user message sent with a capture of the user's playback.
    std::string sentWithPlayback(std::string_view text) const;
    // The live capture chip ("Capturing · bars 5–8", "Capturing · bar 5").
    std::string capturingBars(std::int64_t from, std::int64_t to) const;
    std::string capturingBar(std::int64_t bar) const;
    // The finished capture chip, with the caller's bar-range label or the length of the capture.
    std::string captured(std::int64_t trackCount, std::string_view bars) const;
    std::string captured(std::int64_t trackCount, std::int64_t lastSeconds) const;

  private:
    std::string tracks(std::int64_t count) const;
};

}  // namespace velmora
