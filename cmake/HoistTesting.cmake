# hoist_add_test(NAME name SOURCES ... LIBS ... [ENV VAR=VALUE ...] [LABELS ...] [TIMEOUT s])
# One test program per module, run through CTest with GoogleTest's per-test discovery.
if(HOIST_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

function(hoist_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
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
    gtest_discover_tests(${T_NAME}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}" LABELS "${T_LABELS}")
endfunction()
