# The one table of the layers. Each row names an area and the areas it uses; an area may use only
# areas of earlier rows, so the rows run from the bottom up. Rows for src/ areas become one static
# library each (when the area has sources), linked PRIVATE to the areas the row names and to the
# third-party libraries after LIBS (after PUBLIC: those its own headers include). CheckLayers.cmake
# reads the same table and fails the build on an include that goes against it.
#
#   base        utilities on general libraries only: text, JSON and record coding, time stamps,
#               audio resampling,
#               base64, atomic files, XDG folders, random ids, web addresses (libcurl's parser),
#               bundle information lists (libplist behind a bounded pre-check), bundle packages
#               (libarchive within a budget)
#   platform    the ports (abstract facilities of the operating system and the workstation)
#   kernel      accessibility primitives, displayed values, menus, convergence
#   support     the application's support folder, paths, preferences and version
#   logic ... app   the system's areas, bottom to top
#   adapters, sim, testing   the real and simulated implementations of the ports, and the test helpers
#   assembly    the composition root over all of them: what the program runs and the window tests build
set(VELMORA_LAYER_TABLE
    "base          PUBLIC nlohmann_json::nlohmann_json Threads::Threads LIBS fmt::fmt PkgConfig::UTF8PROC PkgConfig::SODIUM CURL::libcurl PkgConfig::PLIST PkgConfig::ARCHIVE"
    "platform      USES base PUBLIC nlohmann_json::nlohmann_json"
    "kernel        USES base platform LIBS fmt::fmt"
    "support       USES base platform"
    "logic         USES base platform kernel support LIBS fmt::fmt PkgConfig::RE2 PkgConfig::UTF8PROC"
    "plugins       USES base platform kernel support logic LIBS fmt::fmt PkgConfig::RE2 PkgConfig::PLIST PkgConfig::ICU"
    "capture       USES base platform logic LIBS fmt::fmt PkgConfig::RE2"
    "audio         USES base platform capture LIBS fmt::fmt PkgConfig::KISSFFT PkgConfig::CAIRO PkgConfig::PANGOCAIRO PkgConfig::TURBOJPEG"
    "conversation  USES base platform support capture LIBS PkgConfig::SODIUM"
    "networking    USES base platform support LIBS fmt::fmt PkgConfig::RE2 CURL::libcurl"
    "chat          USES base platform kernel support logic plugins audio capture conversation networking LIBS fmt::fmt PkgConfig::RE2 PkgConfig::CAIRO PkgConfig::TURBOJPEG PkgConfig::GIF PkgConfig::WEBP PkgConfig::UTF8PROC"
    "speech        USES base platform"
    "onboarding    USES base platform support"
    "ui            USES base platform kernel support logic capture conversation networking chat speech onboarding LIBS fmt::fmt PkgConfig::RE2 PkgConfig::UTF8PROC PUBLIC Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick"
    "app           USES base platform kernel support logic plugins capture audio conversation networking chat speech onboarding ui LIBS fmt::fmt Threads::Threads PkgConfig::SODIUM PkgConfig::UTF8PROC PkgConfig::RE2 PUBLIC Qt6::Widgets Qt6::Network Qt6::QuickWidgets"
    "adapters      USES base platform support LIBS CURL::libcurl velmora_asio Threads::Threads PkgConfig::TESSERACT PkgConfig::LEPT velmora_pocketsphinx PkgConfig::PULSESIMPLE velmora_cld2 PkgConfig::SODIUM PkgConfig::X11 PkgConfig::XI Qt6::Core"
    "sim           USES base platform adapters LIBS velmora_sim_deps PkgConfig::RE2 PkgConfig::KISSFFT PkgConfig::SODIUM PkgConfig::ARCHIVE PkgConfig::CAIRO PkgConfig::PANGOCAIRO"
    # The composition root: the program's whole wiring, shared by the program and the window tests.
    "assembly      USES base platform kernel support logic plugins capture audio conversation networking chat speech onboarding ui app adapters sim LIBS Threads::Threads PUBLIC Qt6::Widgets Qt6::Quick Qt6::QuickWidgets"
    "testing       USES base platform support logic adapters sim"
    # A test program uses its own area, what that area uses, the simulator, the adapters and the
    # test helpers; the simulator's own tests also read its tree through the kernel.
    "tests/sim     USES base platform kernel adapters sim testing"
    # The real text recogniser on faces the tests draw.
    "tests/ocr     USES base platform kernel support logic plugins adapters sim testing")

# Reads one row of the table into <prefix>_USES and <prefix>_LIBS; <prefix>_FOUND tells whether it exists.
function(velmora_layer_row name prefix)
    set(found FALSE)
    set(uses "")
    set(libs "")
    set(public "")
    foreach(row IN LISTS VELMORA_LAYER_TABLE)
        string(REGEX REPLACE " +" ";" words "${row}")
        list(POP_FRONT words area)
        if(NOT area STREQUAL name)
            continue()
        endif()
        set(found TRUE)
        set(mode "")
        foreach(word IN LISTS words)
            if(word STREQUAL "USES" OR word STREQUAL "LIBS" OR word STREQUAL "PUBLIC")
                set(mode ${word})
            elseif(mode STREQUAL "USES")
                list(APPEND uses ${word})
            elseif(mode STREQUAL "LIBS")
                list(APPEND libs ${word})
            elseif(mode STREQUAL "PUBLIC")
                list(APPEND public ${word})
            endif()
        endforeach()
    endforeach()
    set(${prefix}_FOUND ${found} PARENT_SCOPE)
    set(${prefix}_USES "${uses}" PARENT_SCOPE)
    set(${prefix}_LIBS "${libs}" PARENT_SCOPE)
    set(${prefix}_PUBLIC "${public}" PARENT_SCOPE)
endfunction()

# The names of the rows in table order.
function(velmora_layer_names out)
    set(names "")
    foreach(row IN LISTS VELMORA_LAYER_TABLE)
        string(REGEX REPLACE " +" ";" words "${row}")
        list(GET words 0 area)
        list(APPEND names ${area})
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The rows that are the system's own areas under src/, bottom to top (not the adapters, the simulator
# or the tests).
velmora_layer_names(VELMORA_AREAS)
list(REMOVE_ITEM VELMORA_AREAS adapters sim assembly testing)
list(FILTER VELMORA_AREAS EXCLUDE REGEX "/")
