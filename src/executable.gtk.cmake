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
install(FILES assets/fotoloom.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME ${FOTOLOOM_IDENTIFIER}.png)
