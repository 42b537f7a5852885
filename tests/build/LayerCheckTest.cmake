# Runs the layer check on small trees: a downward include passes, an upward one fails naming the rule.
# Usage: cmake -DVELMORA_SOURCE=<repository> -DWORK=<scratch folder> -P LayerCheckTest.cmake
cmake_minimum_required(VERSION 3.25)

function(run_check root result output)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DVELMORA_ROOT=${root}" -P "${VELMORA_SOURCE}/cmake/CheckLayers.cmake"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} ${rc} PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/chat/Bar.hpp" "#pragma once\n#include \"kernel/Foo.hpp\"\n")
file(WRITE "${WORK}/src/kernel/Foo.hpp" "#pragma once\n#include \"base/Text.hpp\"\n#include <vector>\n")
file(WRITE "${WORK}/src/base/Text.hpp" "#pragma once\n")
file(WRITE "${WORK}/sim/SimThing.hpp" "#pragma once\n#include \"platform/Clock.hpp\"\n")
run_check("${WORK}" rc out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a tree whose includes all go downwards was refused:\n${out}")
endif()

# The kernel reaching up into chat.
file(WRITE "${WORK}/src/kernel/Foo.hpp" "#pragma once\n#include \"base/Text.hpp\"\n  #  include \"chat/Bar.hpp\"\n")
run_check("${WORK}" rc out)
if(rc EQUAL 0)
    message(FATAL_ERROR "the kernel including chat passed the layer check")
endif()
if(NOT out MATCHES "src/kernel/Foo\\.hpp includes chat/Bar\\.hpp: kernel may use only base, platform")
    message(FATAL_ERROR "the refusal does not name the rule:\n${out}")
endif()

# The simulator using the kernel it is there to test.
file(WRITE "${WORK}/src/kernel/Foo.hpp" "#pragma once\n")
file(WRITE "${WORK}/sim/SimThing.hpp" "#pragma once\n#include \"kernel/Foo.hpp\"\n")
run_check("${WORK}" rc out)
if(rc EQUAL 0 OR NOT out MATCHES "sim/SimThing\\.hpp includes kernel/Foo\\.hpp: sim may use only base, platform, adapters")
    message(FATAL_ERROR "the simulator including the kernel was not refused by name:\n${out}")
endif()

# A folder under src/ that the table does not know.
file(WRITE "${WORK}/sim/SimThing.hpp" "#pragma once\n")
file(WRITE "${WORK}/src/extras/Extra.hpp" "#pragma once\n")
run_check("${WORK}" rc out)
if(rc EQUAL 0 OR NOT out MATCHES "src/extras: not a row of the layer table")
    message(FATAL_ERROR "an area outside the table was not refused:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
