# The Windows build's third-party libraries: static builds made once by
# scripts/windows-deps into a cache folder outside the work tree. They get the
# target names that pkg-config gives them on Linux, so the modules link them
# the same way on both systems.

if(NOT FOTOLOOM_WINDOWS_DEPS)
    if(DEFINED ENV{FOTOLOOM_WINDOWS_DEPS})
        set(deps_default "$ENV{FOTOLOOM_WINDOWS_DEPS}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(deps_default "$ENV{XDG_CACHE_HOME}/fotoloom/windows-deps")
    else()
        set(deps_default "$ENV{HOME}/.cache/fotoloom/windows-deps")
    endif()
    set(FOTOLOOM_WINDOWS_DEPS "${deps_default}" CACHE PATH "The folder scripts/windows-deps prints")
endif()
get_filename_component(FOTOLOOM_WINDOWS_DEPS "${FOTOLOOM_WINDOWS_DEPS}" REALPATH)
if(NOT EXISTS "${FOTOLOOM_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "No Windows libraries in ${FOTOLOOM_WINDOWS_DEPS}: run scripts/windows-deps first")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${FOTOLOOM_WINDOWS_DEPS}")
list(PREPEND CMAKE_PREFIX_PATH "${FOTOLOOM_WINDOWS_DEPS}")

# The WebView2 SDK restored from NuGet: its headers, and the loader DLL that
# ships beside the executable. FOTOLOOM_WEBVIEW2_FOUND says whether it is there.
set(FOTOLOOM_WEBVIEW2_INCLUDE_DIR "${FOTOLOOM_WINDOWS_DEPS}/webview2/include")
set(FOTOLOOM_WEBVIEW2_LOADER_DLL "${FOTOLOOM_WINDOWS_DEPS}/webview2/x64/WebView2Loader.dll")
if(EXISTS "${FOTOLOOM_WEBVIEW2_INCLUDE_DIR}/WebView2.h" AND EXISTS "${FOTOLOOM_WEBVIEW2_LOADER_DLL}")
    set(FOTOLOOM_WEBVIEW2_FOUND ON)
else()
    set(FOTOLOOM_WEBVIEW2_FOUND OFF)
    message(WARNING "No WebView2 SDK in ${FOTOLOOM_WINDOWS_DEPS}/webview2: the web view adapter is left out")
endif()

function(fotoloom_static_dependency name library)
    set(file "${FOTOLOOM_WINDOWS_DEPS}/lib/${library}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Missing ${file}: run scripts/windows-deps again")
    endif()
    add_library(PkgConfig::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(PkgConfig::${name} PROPERTIES
        IMPORTED_LOCATION "${file}"
        INTERFACE_INCLUDE_DIRECTORIES "${FOTOLOOM_WINDOWS_DEPS}/include"
        INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()

fotoloom_static_dependency(ZLIB libz.a)
fotoloom_static_dependency(SODIUM libsodium.a SODIUM_STATIC)
fotoloom_static_dependency(CURL libcurl.a CURL_STATICLIB)
fotoloom_static_dependency(ARCHIVE libarchive_static.a LIBARCHIVE_STATIC)
set_property(TARGET PkgConfig::CURL PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 secur32)
set_property(TARGET PkgConfig::ARCHIVE PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::ZLIB bcrypt advapi32)
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES advapi32)

# GoogleTest's own package files, found under the cache folder.
set(GTest_DIR "${FOTOLOOM_WINDOWS_DEPS}/lib/cmake/GTest" CACHE PATH "" FORCE)
set(nlohmann_json_DIR "${FOTOLOOM_WINDOWS_DEPS}/lib/cmake/nlohmann_json" CACHE PATH "" FORCE)
