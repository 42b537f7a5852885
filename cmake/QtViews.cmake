# The views: the QML module "Velmora" (one QML file per view, src/ui/qml/) lives in the ui library;
# moc runs on the libraries that hold QObjects.
set(VELMORA_QT_TARGETS velmora_ui velmora_app velmora_adapters)
foreach(target IN LISTS VELMORA_QT_TARGETS)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
endforeach()

file(GLOB VELMORA_QML_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/ui/qml/*.qml")
set(VELMORA_QML_RELATIVE "")
foreach(file IN LISTS VELMORA_QML_FILES)
    get_filename_component(name "${file}" NAME)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
    set_source_files_properties("${rel}" PROPERTIES QT_RESOURCE_ALIAS "${name}")
    if(name STREQUAL "VelmoraTheme.qml")
        set_source_files_properties("${rel}" PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
    endif()
    list(APPEND VELMORA_QML_RELATIVE "${rel}")
endforeach()

# Loaded from the resources as qrc:/qt/qml/Velmora/<View>.qml; the engine needs the import path
# "qrc:/qt/qml" (QuickViews::prepareEngine adds it).
# The views are compiled ahead of time (qmlcachegen, about 8 s of compiling per view) only in a release
# build; other builds compile them when they load, which takes milliseconds.
set(VELMORA_QML_CACHEGEN "")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    set(VELMORA_QML_CACHEGEN NO_CACHEGEN)
endif()
qt_add_qml_module(velmora_ui
    URI Velmora
    ${VELMORA_QML_CACHEGEN}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/Velmora"
    NO_PLUGIN
    QML_FILES ${VELMORA_QML_RELATIVE})

# The how-it-works tutorial's pictures, drawn from the QML sketches beside them.
qt_add_resources(velmora_ui "velmora_tutorial_pictures"
    PREFIX /velmora/tutorial
    BASE "${CMAKE_SOURCE_DIR}/resources/tutorial"
    FILES "${CMAKE_SOURCE_DIR}/resources/tutorial/tutorial-strip.png"
          "${CMAKE_SOURCE_DIR}/resources/tutorial/tutorial-side.png"
          "${CMAKE_SOURCE_DIR}/resources/tutorial/tutorial-menu.png")
