# Helpers shared by the subsystem folders.

# tamber_subsystem(NAME SOURCES... [DEPS ...]): a static library that becomes part
# of the module. Hidden visibility; position independent.
function(tamber_subsystem name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TAMBER_HIDDEN_FLAGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
endfunction()

# tamber_test(NAME SOURCES... DEPS ... [LABEL unit|threads|slow]): a GoogleTest executable whose
# cases are registered with CTest one by one (each runs in its own process). One label per
# executable: "unit" by default, "threads" for tests of threaded code (also run under
# ThreadSanitizer), "slow" for long ones.
function(tamber_test name)
    if(NOT TAMBER_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tamber_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(label unit)
    if(ARG_LABEL)
        set(label ${ARG_LABEL})
    endif()
    if(NOT label MATCHES "^(unit|threads|slow)$")
        message(FATAL_ERROR "tamber_test(${name}): LABEL is unit, threads or slow, not '${label}'")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    add_dependencies(${name} ZkTamberEngine)
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()

find_package(Threads REQUIRED)

# tamber_fuzz_target(NAME SOURCES... DEPS ...): a libFuzzer executable, built only
# with TAMBER_FUZZ. Its seed corpus is made by `fuzz-seeds` (see scripts/fuzz).
function(tamber_fuzz_target name)
    if(NOT TAMBER_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
