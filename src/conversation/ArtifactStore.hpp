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
// a call's images can be shown again after a restart. Thread and call ids become path components
// and are accepted only as one safe component (RandomId::isSafePathComponent); nothing is written
// or removed outside the artifacts folder. Errors are swallowed: an image that cannot be saved is
// missing from the result.
namespace ArtifactStore {

// Saves the images of one call as "<callID>-<n>.png|jpg" (n counts every image, skipped ones
// included) and returns their references in image order.
std::vector<ArtifactRef> save(const std::vector<AgentToolOutputPayload::ImageAttachment>& images,
                              const std::string& threadID, const std::string& callID);

// The folder of a thread's images, without creating it; nothing when the id is not one safe component.
std::optional<std::filesystem::path> threadFolderPath(const std::string& threadID);

// Removes a thread's folder with its images.
void deleteArtifacts(const std::string& threadID);

// Deletes folders of threads that no longer exist. An empty `liveThreadIDs` is taken to mean "list
// unreadable" and deletes nothing. Files outside thread folders are left alone.
void pruneOrphanedArtifacts(const std::set<std::string>& liveThreadIDs);

// The track named by an image caption: after the first " — ", before a later " (BEFORE", trimmed.
std::string trackNameFromCaption(const std::string& caption);

}  // namespace ArtifactStore

}  // namespace velmora
