# The executable on the GTK backend (included by src/CMakeLists.txt).

# The loader looks every symbol up through the libraries in the order the
# executable names them. The web view's own come first, as in a program
# that is only a web view, and the small ones only this program uses come
# after them: in the link's own order they came first, and the start paid
# about 3 ms more of symbol lookups.
target_link_options(fotoloom PRIVATE "LINKER:--push-state,--no-as-needed"
    -lwebkit2gtk-4.1 -lgtk-3 -lglib-2.0 -lgobject-2.0 -lgio-2.0 "LINKER:--pop-state")
# Its update worker, carried inside (the executable stays one file).
if(TARGET tray_base_update_worker_image)
    target_link_libraries(fotoloom PRIVATE tray_base_update_worker_image)
endif()
include(GNUInstallDirs)
install(TARGETS fotoloom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(assets/fotoloom.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${FOTOLOOM_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${FOTOLOOM_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The mark drawn afresh at each size of the icon theme, so that no size
# (the dash, the app grid, a HiDPI panel) is a blurred copy of another.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FOTOLOOM_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(FOTOLOOM_ICON_FILES)
foreach(size IN LISTS FOTOLOOM_ICON_SIZES)
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${FOTOLOOM_IDENTIFIER}.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/draw-icon --png ${size} ${icon}
        DEPENDS ${PROJECT_SOURCE_DIR}/scripts/draw-icon VERBATIM)
    list(APPEND FOTOLOOM_ICON_FILES ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(fotoloom_icons ALL DEPENDS ${FOTOLOOM_ICON_FILES})
# Whatever builds the program alone (make install, make deb) has them to install.
add_dependencies(fotoloom fotoloom_icons)
# What software centres list.
set(FOTOLOOM_HOMEPAGE ${FOTOLOOM_HOME_URL})
string(TIMESTAMP FOTOLOOM_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(assets/fotoloom.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${FOTOLOOM_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${FOTOLOOM_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
