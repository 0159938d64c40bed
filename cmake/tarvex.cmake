# tarvex_test(NAME SOURCES file... LIBS lib... [ENV var=value...])
# A GoogleTest executable whose cases CTest runs one by one. ENV entries are set through
# `cmake -E env` as the test's launcher, so they apply both when the cases are listed and when
# they run (gtest_discover_tests would split a list of several ENVIRONMENT entries).
function(tarvex_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarvex_test_files GTest::gtest GTest::gmock GTest::gtest_main)
    if(T_ENV)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${T_ENV})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
