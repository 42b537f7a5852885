// The song data of the detected project: sections, song bars and track descriptions, copied to the
// graph for the agent and saved per project on every change.
#include "base/Text.hpp"
#include "platform/Log.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

namespace {

// The descriptions given, merged into the stored ones: a blank text takes its track out, any other is
// kept as written; the tracks not given keep what is stored.
void mergeDescriptions(std::map<std::string, std::string>& stored,
                       const std::map<std::string, std::string>& given) {
    for (const auto& [track, description] : given) {
        if (text::trim(description).empty()) {
            stored.erase(track);
        } else {
            stored[track] = description;
        }
    }
}

}  // namespace

void ChatViewModel::setSongSections(std::vector<SongSection> sections) {
    if (sections != songSections_) {
        songSections_ = std::move(sections);
        emit songSectionsChanged();
    }
    if (s_.setSongSectionsStore) s_.setSongSectionsStore(songSections_);
    persistProjectData();
}

void ChatViewModel::setTrackDescriptions(std::map<std::string, std::string> descriptions) {
    if (descriptions != trackDescriptions_) {
        trackDescriptions_ = std::move(descriptions);
        emit trackDescriptionsChanged();
    }
    if (s_.setTrackDescriptionsStore) s_.setTrackDescriptionsStore(trackDescriptions_);
    persistProjectData();
}

void ChatViewModel::setSongStartBar(std::optional<std::int64_t> bar) {
    if (bar != songStartBar_) {
        songStartBar_ = bar;
        emit songStartBarChanged();
    }
    persistProjectData();
}

void ChatViewModel::setSongEndBar(std::optional<std::int64_t> bar) {
    if (bar != songEndBar_) {
        songEndBar_ = bar;
        emit songEndBarChanged();
    }
    persistProjectData();
}

void ChatViewModel::updateTrackDescription(const std::string& trackName, const std::string& description) {
    // A turn writes for the song it started in, whichever song the window shows when it lands.
    if (turnSong_ && *turnSong_ != detectedProjectName_) {
        if (*turnSong_) {
            storeDescriptionForSong(**turnSong_, trackName, description);
            return;
        }
        logLine("[project-data] no song was detected when the turn began, so the description of '" +
                trackName + "' is not kept");
        return;
    }
    auto descriptions = trackDescriptions_;
    descriptions[trackName] = description;
    setTrackDescriptions(std::move(descriptions));
}

void ChatViewModel::persistProjectData() {
    if (isLoadingProjectData_ || !detectedProjectName_) return;
    auto stored = s_.projectDataStore.load(*detectedProjectName_);
    std::map<std::string, std::string> descriptions =
        stored ? stored->trackDescriptions : std::map<std::string, std::string>{};
    mergeDescriptions(descriptions, trackDescriptions_);
    StoredProjectData data;
    for (const auto& section : songSections_) data.sections.push_back(section.stored());
    data.trackDescriptions = std::move(descriptions);
    data.songStartBar = songStartBar_;
    data.songEndBar = songEndBar_;
    s_.projectDataStore.save(*detectedProjectName_, data);
    // A save that replaced song data this version could not read kept it in a copy first; the user
    // is told where, beside the notices still shown.
    if (auto notice = s_.projectDataStore.takeUnreadableNotice()) tellStoreNotice(*notice);
}

void ChatViewModel::storeDescriptionForSong(const std::string& song, const std::string& trackName,
                                            const std::string& description) {
    StoredProjectData data = s_.projectDataStore.load(song).value_or(StoredProjectData{});
    mergeDescriptions(data.trackDescriptions, {{trackName, description}});
    s_.projectDataStore.save(song, data);
    if (auto notice = s_.projectDataStore.takeUnreadableNotice()) tellStoreNotice(*notice);
}

void ChatViewModel::loadProjectData() {
    if (!detectedProjectName_) return;
    settleProjectData(projectDataUnsettled_);
}

void ChatViewModel::emptyProjectData() {
    setSongSections({});
    setTrackDescriptions({});
    setSongStartBar(std::nullopt);
    setSongEndBar(std::nullopt);
}

void ChatViewModel::settleProjectData(bool emptyFirst) {
    // A throw leaves saving suspended for this project (the fields may hold song data half emptied
    // or half loaded, which a save would write over the stored data); the next detection tries again.
    runContained("loadProjectData", "loading the song data failed", [this, emptyFirst] {
        if (!detectedProjectName_) return;
        auto stored = s_.projectDataStore.load(*detectedProjectName_);
        // Records this version cannot read stay in the file as they are; the user is told once.
        if (auto notice = s_.projectDataStore.takeUnreadableNotice()) tellStoreNotice(*notice);
        if (!stored && !projectDataUnsettled_) return;  // nothing stored: the fields keep their values

        // What the store gives is made ready before saving is suspended.
        std::vector<SongSection> sections;
        std::map<std::string, std::string> descriptions;
        if (stored) {
            sections.reserve(stored->sections.size());
            for (const auto& section : stored->sections) sections.push_back(SongSection::fromStored(section));
            for (const auto& [track, description] : stored->trackDescriptions)
                if (!description.empty()) descriptions[track] = description;
        }

        projectDataUnsettled_ = true;
        setIsLoadingProjectData(true);
        if (emptyFirst) emptyProjectData();
        if (stored) {
            if (!sections.empty() && songSections_.empty()) setSongSections(std::move(sections));
            if (trackDescriptions_.empty() && !stored->trackDescriptions.empty())
                setTrackDescriptions(std::move(descriptions));
            setSongStartBar(stored->songStartBar);
            setSongEndBar(stored->songEndBar);
        }
        projectDataUnsettled_ = false;
        setIsLoadingProjectData(false);
    });
}

}  // namespace velmora
