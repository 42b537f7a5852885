# What a cold build costs. Two measures, each with an option to turn it off:
#
# Unity builds: each target compiles its files in batches of eight, one compiler run per batch. Most
# of a file's compile time goes to the headers it shares with its neighbours (JSON, the standard
# library, the area's own large headers) and to the templates those instantiate, which a batch parses
# and generates once. -DVELMORA_UNITY=OFF compiles file by file (quicker after a one-file change).
option(VELMORA_UNITY "Compile each target's files in batches" ON)
set(CMAKE_UNITY_BUILD ${VELMORA_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Files that cannot share a batch: each defines, in its unnamed namespace, a helper or constant under
# a name that another file of its target also defines (a same-named helper with other parameters
# would silently become an overload, so those compile alone too). They compile on their own. A new
# clash shows as a "redefinition" error; a new file with a helper named like a neighbour's belongs here.
set(VELMORA_UNITY_SOLO
    bench/LinkBench.cpp
    sim/logic/plugins/SimPluginWindows.cpp
    sim/logic/plugins/SimPluginWindowsImage.cpp
    sim/mix/SimMixSource.cpp
    sim/plugin/SimPluginSignal.cpp
    src/adapters/AsioLoopbackListener.cpp
    src/app/LocalHTTPServer.cpp
    src/audio/AudioFeatureExtractorJson.cpp
    src/capture/AudioSnapshotStore.cpp
    src/capture/PassiveCaptureTracker.cpp
    src/chat/ChatToolExecutorListenPlayback.cpp
    src/chat/ChatToolExecutorListenResult.cpp
    src/chat/ChatToolExecutorPluginBypass.cpp
    src/chat/ChatToolExecutorPluginParameters.cpp
    src/chat/ChatToolExecutorRemovePlugin.cpp
    src/chat/ChatToolExecutorRespond.cpp
    src/chat/ChatToolExecutorWriteArguments.cpp
    src/conversation/MemoryStore.cpp
    src/conversation/ProjectDataStore.cpp
    src/conversation/ToolCallInfo.cpp
    src/logic/LogicInspectorInsertSlots.cpp
    src/logic/LogicInspectorPluginRemoval.cpp
    src/logic/LogicInspectorPluginReorder.cpp
    src/logic/LogicInspectorStrip.cpp
    src/plugins/MappedPluginWriter.cpp
    src/speech/DictationController.cpp
    src/speech/LegacyDictationEngine.cpp
    src/ui/InlineMarkdown.cpp
    src/ui/OverlapCurveGeometry.cpp
    src/ui/ThreadListModel.cpp
    src/ui/ToolCallCardPresenter.cpp
    src/ui/TranscriptModel.cpp
    tests/audio/ChangeMeasureTest.cpp
    tests/chat/PluginWriteToolTest.cpp
    tests/chat/ReadToolsTest.cpp
    tests/chat/StudyTrackTest.cpp
    tests/chat/WriteToolsTurnTest.cpp
    tests/logic/InsertSlotScanTest.cpp
    tests/logic/InspectorVolumePanTest.cpp
    tests/logic/LogicTransportTest.cpp
    tests/logic/MixerSnapshotRecordsTest.cpp
    tests/logic/PluginWindowsTest.cpp
    tests/logic/SelectedRegionsTest.cpp
    tests/sim/SimReactionTimeTest.cpp
    tests/sim/SimWorldTest.cpp
    tests/ui/ChatSheetsTest.cpp
    tests/ui/ChatViewsTest.cpp
    tests/ui/ProblemReportSenderTest.cpp
    tests/ui/ProblemReportTest.cpp
    tests/ui/ToolCallViewsTest.cpp
    tests/ui/TranscriptModelTest.cpp
    tests/ui/TurnLogTest.cpp)

# Marks the solo files among the sources of the targets defined in the calling folder.
function(velmora_unity_solo)
    foreach(file IN LISTS VELMORA_UNITY_SOLO)
        set_source_files_properties("${CMAKE_SOURCE_DIR}/${file}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endfunction()

# Precompiled headers: the heavy third-party headers (the standard library, nlohmann json, fmt, Qt,
# GoogleTest) are parsed once per target instead of once per file. Only third-party headers go in, so
# a precompiled header never lets an area see a header of another area (the layer check reads the
# sources, and they still include what they use).
#
# A GCC precompiled header costs a second or more to load, so a target gets one only when most of its
# files include these headers anyway. -DVELMORA_PCH=OFF builds without them (to check that every file
# includes what it uses).
option(VELMORA_PCH "Precompile the heavy third-party headers" ON)

set(VELMORA_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
set(VELMORA_PCH_JSON <nlohmann/json.hpp>)
set(VELMORA_PCH_FMT <fmt/format.h>)
set(VELMORA_PCH_QT <QObject> <QString> <QStringList> <QVariant> <QVariantList> <QVariantMap>
    <QCoreApplication> <QColor> <QImage> <QQmlEngine> <QQmlComponent> <QQmlProperty> <QQuickItem>
    <QQuickWindow> <QtQml/qqmlprivate.h>)
set(VELMORA_PCH_GTEST <gtest/gtest.h>)

# velmora_precompile(<target> <set>...): precompiles the named sets (STD JSON FMT QT GTEST) for the
# target's own files.
function(velmora_precompile target)
    if(NOT VELMORA_PCH OR NOT TARGET ${target})
        return()
    endif()
    set(headers "")
    foreach(set IN LISTS ARGN)
        list(APPEND headers ${VELMORA_PCH_${set}})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# ccache caches files that use a precompiled header only when told the header's defines and time
# stamps may be trusted, and (GCC, when it preprocesses) when the preprocessed text names the header.
if(VELMORA_PCH AND CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    endif()
endif()
