# The executable on the Win32 backend (included by src/CMakeLists.txt).

# The icon, version information and manifest, compiled into the program.
# The .ico holds the mark drawn at each size from 16 to 256 pixels, made
# at build time; nothing generated is kept in the tree.
enable_language(RC)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${FOTOLOOM_VERSION}")
set(FOTOLOOM_VERSION_MAJOR ${CMAKE_MATCH_1})
set(FOTOLOOM_VERSION_MINOR ${CMAKE_MATCH_2})
set(FOTOLOOM_VERSION_PATCH ${CMAKE_MATCH_3})
set(FOTOLOOM_ICO_FILE ${CMAKE_CURRENT_BINARY_DIR}/fotoloom.ico)
set(FOTOLOOM_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/fotoloom.manifest)
configure_file(assets/fotoloom.manifest.in ${FOTOLOOM_MANIFEST_FILE} @ONLY)
configure_file(assets/fotoloom.rc.in ${CMAKE_CURRENT_BINARY_DIR}/fotoloom.rc @ONLY)
add_custom_command(OUTPUT ${FOTOLOOM_ICO_FILE}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/draw-icon --ico ${FOTOLOOM_ICO_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/draw-icon
    COMMENT "Making fotoloom.ico")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/fotoloom.rc PROPERTIES
    OBJECT_DEPENDS "${FOTOLOOM_ICO_FILE};${FOTOLOOM_MANIFEST_FILE}")
# Apart from the program, so the C++ warning flags never reach windres.
add_library(fotoloom_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/fotoloom.rc)
target_sources(fotoloom PRIVATE $<TARGET_OBJECTS:fotoloom_resources>)

# A GUI program (no console) entered through wWinMain.
set_target_properties(fotoloom PROPERTIES WIN32_EXECUTABLE ON)
# A release executable carries no debug information or symbols.
target_link_options(fotoloom PRIVATE -municode $<$<CONFIG:Release>:-s>)
install(TARGETS fotoloom RUNTIME DESTINATION .)
# The WebView2 loader ships beside the program, which loads it at run time.
add_custom_command(TARGET fotoloom POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FOTOLOOM_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:fotoloom>)
install(FILES ${FOTOLOOM_WEBVIEW2_LOADER_DLL} DESTINATION .)
