#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversation/AgentToolOutputPayload.hpp"
#include "conversation/ConversationEntry.hpp"

namespace velmora {

// Tool images kept as files, one folder per thread under "artifacts" in the support folder, so that
// a call's images can be shown again after a restart. Thread ids become folder names and are
// accepted only as one safe component (RandomId::isSafePathComponent); call ids begin file names and
// may hold anything but "/" and control characters. Nothing is written or removed outside the
// artifacts folder, and nothing is removed by a run that may only read the profile. Errors are
// swallowed: an image that cannot be saved is missing from the result.
namespace ArtifactStore {

// Saves the images of one call as "<callID>-<n>.png|jpg" (n counts every image, skipped ones
// included) and returns their references in image order. An id too long for such a name, or one
// ending in 16 hex digits, is named by as much of it as fits and a 16-hex-digit hash of it instead.
// With an empty thread id they are saved directly in the artifacts folder.
std::vector<ArtifactRef> save(const std::vector<AgentToolOutputPayload::ImageAttachment>& images,
                              const std::string& threadID, const std::string& callID);

// The folder of a thread's images, without creating it; nothing when the id is not one safe component.
std::optional<std::filesystem::path> threadFolderPath(const std::string& threadID);

// Removes a thread's folder with its images.
void deleteArtifacts(const std::string& threadID);

// Deletes the folders of threads not in `liveThreadIDs` (with none live, every thread folder).
// Files outside thread folders are left alone. The caller passes only a thread list read whole, with
// nothing of it set aside: images of chats kept only in a set-aside copy must not go.
void pruneOrphanedArtifacts(const std::set<std::string>& liveThreadIDs);

// The track named by an image caption: after the first " — ", before a later " (BEFORE", trimmed.
std::string trackNameFromCaption(const std::string& caption);

}  // namespace ArtifactStore

}  // namespace velmora
