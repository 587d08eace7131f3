# hoist_add_test(NAME name SOURCES ... LIBS ... [ENV VAR=VALUE ...] [LABELS ...] [TIMEOUT s]
#                [SERIAL_CASES] [SERIAL])
# One test program per module, run through CTest with GoogleTest's per-test discovery.
#   SERIAL_CASES  the program's cases run one at a time (they start servers, nginx or hoist
#                 processes), however many jobs CTest runs: a parallel run on 15 cores then puts
#                 no more load on them than one on 2.
#   SERIAL        nothing else runs beside the program's cases (they measure gaps in time).
# Every case runs with TMPDIR in the build folder (tmp/<name>), so nothing it or the processes
# it starts put in the temporary folder lands in /tmp.
if(HOIST_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

function(hoist_add_test)
    cmake_parse_arguments(T "SERIAL_CASES;SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    if(NOT HOIST_BUILD_TESTS)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${T_NAME} PRIVATE ${HOIST_SOURCE_ROOT})
    hoist_set_warnings(${T_NAME})
    hoist_test_tmpdir(${T_NAME})
    get_target_property(tmpdir ${T_NAME} HOIST_TEST_TMPDIR)
    # Discovery and every run go through the emulator command, so `env` sets the variables for
    # both; the ENVIRONMENT property cannot carry several values through discovery.
    set_target_properties(${T_NAME} PROPERTIES
        CROSSCOMPILING_EMULATOR "/usr/bin/env;TMPDIR=${tmpdir};${T_ENV}")
    # Empty property values would shift the key/value pairs, so add only those that are set.
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(T_SERIAL_CASES)
        list(APPEND props RESOURCE_LOCK ${T_NAME})
    endif()
    if(T_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Gives test program `target` its temporary folder, build/<preset>/tmp/<target>, made at
# configure time and again after every link; the target's HOIST_TEST_TMPDIR holds the path.
function(hoist_test_tmpdir target)
    set(dir ${CMAKE_BINARY_DIR}/tmp/${target})
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -E make_directory ${dir})
    set_target_properties(${target} PROPERTIES HOIST_TEST_TMPDIR ${dir})
endfunction()
