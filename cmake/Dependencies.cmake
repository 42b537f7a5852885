# Every third-party library enters the build here, installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
# Debian's sphinxbase.pc names an include folder that the package does not ship: keep only the
# folders that exist.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx sphinxbase)
set(VELMORA_POCKETSPHINX_INCLUDES "")
foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
    if(IS_DIRECTORY "${dir}")
        list(APPEND VELMORA_POCKETSPHINX_INCLUDES "${dir}")
    endif()
endforeach()
add_library(velmora_pocketsphinx INTERFACE)
target_include_directories(velmora_pocketsphinx SYSTEM INTERFACE ${VELMORA_POCKETSPHINX_INCLUDES})
target_link_libraries(velmora_pocketsphinx INTERFACE ${POCKETSPHINX_LINK_LIBRARIES})
target_compile_options(velmora_pocketsphinx INTERFACE ${POCKETSPHINX_CFLAGS_OTHER})
pkg_check_modules(PULSESIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

# CLD2 ships no pkg-config file.
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
add_library(velmora_cld2 INTERFACE)
target_include_directories(velmora_cld2 SYSTEM INTERFACE "${CLD2_INCLUDE_DIR}")
target_link_libraries(velmora_cld2 INTERFACE "${CLD2_LIBRARY}")

# The global hot key on an X11 desktop: the X input extension's raw key events.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)

# Qt 6: Widgets for the application object and its menu bar, Qt Quick for every view.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Qml Quick QuickWidgets)
# Only the targets that hold QObjects run moc (cmake/QtViews.cmake).
set(CMAKE_AUTOMOC OFF)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(velmora_asio INTERFACE)
target_include_directories(velmora_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(velmora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# Each library is linked only into the layers that use it: see the LIBS of cmake/Layers.cmake.

# cpp-httplib serves the stand-in services of the simulation and the benchmarks' peer server only.
add_library(velmora_sim_deps INTERFACE)
if(VELMORA_SANITIZE STREQUAL "")
    # Debian builds it as a compiled library, so its header holds only declarations and does not
    # link without the library.
    find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    target_include_directories(velmora_sim_deps SYSTEM INTERFACE "${HTTPLIB_INCLUDE_DIR}")
    target_link_libraries(velmora_sim_deps INTERFACE PkgConfig::HTTPLIB)
else()
    # A sanitizer build compiles the library inside the build from the whole header of the same
    # version (third_party/cpp-httplib), so the sanitizer sees its accesses and locks and its reports
    # show where our code calls it. Poll instead of select, as Debian builds it.
    target_include_directories(velmora_sim_deps SYSTEM BEFORE INTERFACE "${CMAKE_SOURCE_DIR}/third_party/cpp-httplib")
    target_compile_definitions(velmora_sim_deps INTERFACE CPPHTTPLIB_USE_POLL)
    target_link_libraries(velmora_sim_deps INTERFACE Threads::Threads)
endif()
