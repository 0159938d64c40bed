# tarvex_test(NAME SOURCES file... LIBS lib... [ENV var=value...] [SERIAL filter])
# A GoogleTest executable whose cases CTest runs one by one. ENV entries are set through
# `cmake -E env` as the test's launcher, so they apply both when the cases are listed and when
# they run (gtest_discover_tests would split a list of several ENVIRONMENT entries). The cases
# that match the SERIAL filter (a --gtest_filter pattern) run alone, with no other test beside
# them: those that measure the program's own pace.
function(tarvex_test name)
    cmake_parse_arguments(T "" "SERIAL" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarvex_test_files GTest::gtest GTest::gmock GTest::gtest_main)
    if(T_ENV)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${T_ENV})
    endif()
    if(T_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_SERIAL}")
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_SERIAL}"
                             PROPERTIES RUN_SERIAL TRUE)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# tarvex_fuzz(NAME SOURCES file... LIBS lib... [ARGS arg...])
# A libFuzzer target for code that parses outside input, built only in the fuzz build
# (TARVEX_FUZZ, clang) and run briefly by CTest under the label "fuzz".
function(tarvex_fuzz name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS;ARGS" ${ARGN})
    if(NOT TARVEX_FUZZ)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} ${F_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
    add_dependencies(fuzz_targets ${name})
endfunction()

# tarvex_portable(TARGET)
# The target finds our shared libraries (libplatform_com.so) in its own folder, so the component
# libraries and addin-host work when copied together into one folder on a workstation. The build
# tree's own run path stays, written relative to the target as well, so a copy never falls back
# on the build folder.
function(tarvex_portable target)
    set_target_properties(${target} PROPERTIES
        BUILD_RPATH "$ORIGIN"
        BUILD_RPATH_USE_ORIGIN ON
        INSTALL_RPATH "$ORIGIN")
endfunction()
