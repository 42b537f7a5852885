# Runs the CI entry point on a small tree whose steps are stand-ins: whichever step fails, the run
# fails, and the test step still runs and its summary is the last output.
# Usage: cmake -DVELMORA_SOURCE=<repository> -DWORK=<scratch folder> -P CiRunTest.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(COPY "${VELMORA_SOURCE}/.ci/run" DESTINATION "${WORK}/.ci"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Each case: fuzz step's exit code, test step's exit code, whether the run must pass.
foreach(case "0;0;pass" "3;0;fail" "0;8;fail" "3;8;fail")
    list(GET case 0 fuzz)
    list(GET case 1 tests)
    list(GET case 2 expected)
    file(WRITE "${WORK}/scripts/fuzz.sh" "#!/usr/bin/env bash\necho fuzz ran\nexit ${fuzz}\n")
    file(WRITE "${WORK}/scripts/test.sh" "#!/usr/bin/env bash\necho 'tests summary'\nexit ${tests}\n")
    file(CHMOD "${WORK}/scripts/fuzz.sh" "${WORK}/scripts/test.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND "${WORK}/.ci/run" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expected STREQUAL "pass" AND NOT rc EQUAL 0)
        message(FATAL_ERROR "fuzz ${fuzz}, tests ${tests}: the run failed (${rc}):\n${out}${err}")
    endif()
    if(expected STREQUAL "fail" AND rc EQUAL 0)
        message(FATAL_ERROR "fuzz ${fuzz}, tests ${tests}: the run passed:\n${out}${err}")
    endif()
    if(NOT out MATCHES "fuzz ran\n" OR NOT out MATCHES "tests summary\n$")
        message(FATAL_ERROR "fuzz ${fuzz}, tests ${tests}: both steps must run, the summary last:\n${out}")
    endif()
endforeach()
