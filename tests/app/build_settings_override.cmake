# Configures the project with build settings other than the defaults, builds
# the small program that prints the compiled-in settings, and checks that the
# values given at configure time are the ones in the program.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DC=... -P build_settings_override.cmake
# A cross build also passes TOOLCHAIN, WINDOWS_DEPS, EMULATOR and EXE_SUFFIX.

set(cross_options)
if(TOOLCHAIN)
    set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DFOTOLOOM_WINDOWS_DEPS=${WINDOWS_DEPS} -DFOTOLOOM_BACKEND=testing)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${C}
        -DCMAKE_BUILD_TYPE=Debug -DFOTOLOOM_BACKEND=testing -DFOTOLOOM_TESTS=OFF
        -DFOTOLOOM_VERSION=9.9.9
        -DFOTOLOOM_HOME_URL=https://probe.example/home
        "-DFOTOLOOM_COOKIE_DOMAINS=one.example;two.example"
        -DFOTOLOOM_UPDATER_INSTALL=ON
        -DFOTOLOOM_BUNDLE_TYPE=deb
        ${cross_options}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target fotoloom_build_settings_probe
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build failed:\n${out}")
endif()
execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/src/fotoloom_build_settings_probe${EXE_SUFFIX}
    RESULT_VARIABLE rc OUTPUT_VARIABLE printed ERROR_VARIABLE err)
# Windows ends the printed lines with a carriage return too.
string(REPLACE "\r\n" "\n" printed "${printed}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe failed: ${err}")
endif()
set(expected
    "version=9.9.9\n"
    "home_url=https://probe.example/home\n"
    "cookie_domains=one.example,two.example\n"
    "updater_install=1\n"
    "bundle_type=deb\n")
string(CONCAT expected ${expected})
if(NOT printed STREQUAL expected)
    message(FATAL_ERROR "compiled-in settings differ:\n${printed}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
