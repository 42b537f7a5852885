# What a cold build costs.
#
# Most of a file's compile time goes to what it shares with its neighbours: the standard library,
# nlohmann json, GoogleTest and Qt headers, and the templates those instantiate. A unity build
# compiles a target's files in batches, one compiler run per batch, so that work is done once per
# batch instead of once per file. -DVELMORA_UNITY=OFF compiles file by file (the quicker choice while
# changing one file over and over).
option(VELMORA_UNITY "Compile each target's files in batches" ON)
# The other large share is debug information: describing every local variable of an optimised test
# body costs about 40% of its compile time. The test programs and benchmarks keep line tables only (a
# failing test's backtrace still names files and lines); -DVELMORA_TEST_FULL_DEBUG_INFO=ON keeps all.
option(VELMORA_TEST_FULL_DEBUG_INFO "Full debug information in the test programs and benchmarks" OFF)
set(VELMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")

# Files of one batch share one translation unit, so two files must not both define a file-local name
# (a helper in an unnamed namespace, a constant, a test fixture): the second is a redefinition, or
# with other parameters an overload that can silently take the other file's calls. Rather than keep
# a list by hand, every file's definitions at namespace scope are read at configure time (clang-format
# keeps them at the start of a line) and a file that shares a defined name with another file of its
# target, or defines a macro, compiles on its own.

# The names a source file defines at namespace scope, and whether it defines a macro.
function(_velmora_defined_names file outNames outMacro)
    file(STRINGS "${file}" lines REGEX "^[A-Za-z_#]")
    set(names "")
    set(macro FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^#[ \t]*define[ \t]")
            set(macro TRUE)
            continue()
        endif()
        if(line MATCHES "^(namespace|using namespace|template|extern|friend|static_assert|return|public|private|protected|#)"
           OR line MATCHES "^[A-Z_0-9]+\\(")
            continue()  # no definition, or a macro's use (TEST, BENCHMARK, Q_DECLARE_METATYPE, ...)
        endif()
        if(line MATCHES "^using[ \t]+([A-Za-z_][A-Za-z_0-9]*)[ \t]*=")
            list(APPEND names "${CMAKE_MATCH_1}")
            continue()
        endif()
        if(line MATCHES "^(enum class|enum struct|struct|class|union|enum)[ \t]+([A-Za-z_][A-Za-z_0-9]*)")
            set(type "${CMAKE_MATCH_2}")
            if(NOT line MATCHES ";[ \t]*$")  # a declaration only
                list(APPEND names "${type}")
            endif()
            continue()
        endif()
        # A function or variable: the last name before the first "(", "=", "{", "[" or ";", unless it is
        # qualified (a member or a declared function defined here) or stands alone (no type before it).
        string(REGEX MATCH "^[^(={;[]*" head "${line}")
        string(STRIP "${head}" head)
        if(head MATCHES "(::|\\.|->)[ \t]*[A-Za-z_][A-Za-z_0-9]*$" OR head MATCHES "operator")
            continue()
        endif()
        if(head MATCHES "[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${outNames} "${names}" PARENT_SCOPE)
    set(${outMacro} ${macro} PARENT_SCOPE)
endfunction()

# The namespaces the headers open (velmora::text, velmora::json, ...): a file that defines a function
# of one of these names clashes with any batch neighbour that includes the header, so it compiles alone.
function(_velmora_header_namespaces out)
    file(GLOB_RECURSE headers "${CMAKE_SOURCE_DIR}/src/*.hpp" "${CMAKE_SOURCE_DIR}/sim/*.hpp"
         "${CMAKE_SOURCE_DIR}/tests/*.hpp")
    set(names "")
    foreach(header IN LISTS headers)
        file(STRINGS "${header}" lines REGEX "^namespace [A-Za-z_:]+ {")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^namespace ([A-Za-z_:]+) {.*" "\\1" path "${line}")
            string(REPLACE "::" ";" parts "${path}")
            list(APPEND names ${parts})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()
if(VELMORA_UNITY)
    _velmora_header_namespaces(VELMORA_HEADER_NAMESPACES)
endif()

# velmora_unity(<target>): compiles the target's files in batches, no two files that define one name in
# the same batch. Each file goes into the first batch with room that defines none of its names; a file
# that defines a macro, or a function named like a header's namespace, has a batch of its own. Generated files (moc, QML registration) compile alone.
function(velmora_unity target)
    if(NOT VELMORA_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC takes a class that a batched file defines with a member of a file-local type for a header's
    # class (it is no longer in the file being compiled), a warning that does not hold here.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    set(batches 0)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${sourceDir}" OUTPUT_VARIABLE file)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${file}" ours)
        if(NOT ours OR NOT EXISTS "${file}")
            continue()
        endif()
        _velmora_defined_names("${file}" names macro)
        foreach(name IN LISTS names)
            if(name IN_LIST VELMORA_HEADER_NAMESPACES)
                set(macro TRUE)
            endif()
        endforeach()
        set(batch 0)
        if(NOT macro AND batches GREATER 0)
            foreach(candidate RANGE 1 ${batches})
                if(_full_${candidate})
                    continue()
                endif()
                set(free TRUE)
                foreach(name IN LISTS names)
                    if(DEFINED _batch${candidate}_${name})
                        set(free FALSE)
                        break()
                    endif()
                endforeach()
                if(free)
                    set(batch ${candidate})
                    break()
                endif()
            endforeach()
        endif()
        if(batch EQUAL 0)
            math(EXPR batches "${batches} + 1")
            set(batch ${batches})
            set(_size_${batch} 0)
        endif()
        foreach(name IN LISTS names)
            set(_batch${batch}_${name} TRUE)
        endforeach()
        math(EXPR _size_${batch} "${_size_${batch}} + 1")
        if(macro OR _size_${batch} GREATER_EQUAL VELMORA_UNITY_BATCH_SIZE)
            set(_full_${batch} TRUE)
        endif()
        set_source_files_properties("${file}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "batch${batch}")
    endforeach()
    message(VERBOSE "${target}: ${batches} batches")
endfunction()

# velmora_test_program(<target>): the compile settings of a test program or benchmark.
function(velmora_test_program target)
    velmora_unity(${target})
    if(NOT VELMORA_TEST_FULL_DEBUG_INFO)
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
    endif()
endfunction()
