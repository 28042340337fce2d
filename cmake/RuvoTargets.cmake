# Helpers that keep every library, test suite and benchmark built the same way.

set(RUVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2)

# ruvo_library(NAME SOURCES ... [LINK ...] [PCH std|qt]): one static library for one source
# folder; PCH names its precompiled header set (qt unless told, std for code free of Qt).
function(ruvo_library name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${RUVO_WARNINGS} $<$<BOOL:${RUVO_WERROR}>:-Werror>)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  ruvo_build_cheaply(${name} PCH "${ARG_PCH}")
endfunction()

# ruvo_qml_library(NAME URI uri SOURCES ... [QML_FILES ...] [DEPENDENCIES uri ...] [LINK ...]):
# one static library that is also a QML module; its plugin target NAMEplugin is what an
# executable links (with Q_IMPORT_QML_PLUGIN) to load the module.
function(ruvo_qml_library name)
  cmake_parse_arguments(ARG "" "URI" "SOURCES;QML_FILES;DEPENDENCIES;LINK" ${ARGN})
  qt_add_library(${name} STATIC)
  string(REPLACE "." "/" uri_path ${ARG_URI})
  qt_add_qml_module(${name}
    URI ${ARG_URI}
    VERSION 1.0
    OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
    SOURCES ${ARG_SOURCES}
    QML_FILES ${ARG_QML_FILES}
    DEPENDENCIES QtQuick ${ARG_DEPENDENCIES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # Our own sources only: the QML compiler's generated code does not build cleanly with them.
  set(own_sources ${ARG_SOURCES})
  list(FILTER own_sources INCLUDE REGEX "\\.cpp$")
  set(warnings ${RUVO_WARNINGS})
  if(RUVO_WERROR)
    list(APPEND warnings -Werror)
  endif()
  set_source_files_properties(${own_sources} PROPERTIES COMPILE_OPTIONS "${warnings}")
  target_link_libraries(${name} PUBLIC ${ARG_LINK} Qt6::Quick Qt6::QuickControls2 Qt6::Qml)
  ruvo_build_cheaply(${name} PCH quick)
endfunction()

# ruvo_test(NAME LABEL unit|integration|e2e SOURCES ... [LINK ...] [FIXTURES ...] [SERIAL]
#           [PCH std|qt|quick]):
# one GoogleTest executable; every test in it is registered with CTest under the label. SERIAL runs
# its tests alone, for suites that count what the shared world servers log. PCH as for
# ruvo_library, with GoogleTest added.
function(ruvo_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;PCH" "SOURCES;LINK;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${RUVO_WARNINGS} $<$<BOOL:${RUVO_WERROR}>:-Werror>)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    RUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RUVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ruvo_build_cheaply(${name} TEST PCH "${ARG_PCH}")
  set(props LABELS ${ARG_LABEL} TIMEOUT 600)
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(ARG_FIXTURES)
    # gtest_discover_tests flattens list-valued properties, so the fixtures ("world;tor-network")
    # are set on the discovered tests by a script that CTest reads after the discovery's own.
    set(fixtures_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_fixtures.cmake)
    file(WRITE ${fixtures_script}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED \"${ARG_FIXTURES}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${fixtures_script})
  endif()
endfunction()

# ruvo_bench(NAME SOURCES ... [LINK ...]): one Google Benchmark program; never run as a test.
# Programs that time the messenger add bench/BenchMain.cpp (their main) to their sources; every
# program has the process helpers of bench/BenchProcess.hpp.
function(ruvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/bench/BenchProcess.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_compile_options(${name} PRIVATE ${RUVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark)
  ruvo_build_cheaply(${name})
endfunction()
