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

# tamber_test(NAME SOURCES... DEPS ... [LABELS ...]): a GoogleTest executable whose
# cases are registered with CTest one by one (each runs in its own process).
function(tamber_test name)
    if(NOT TAMBER_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    
    add_dependencies(${name} ZkTamberEngine)
    set(labels ${ARG_LABELS})
    if(NOT labels)
        set(labels unit)
    endif()
    gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()

find_package(Threads REQUIRED)
