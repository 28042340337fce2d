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
  # The warnings go on the target, so that our own sources keep their per-source options empty
  # and CMake batches them; the code Qt generates for the module is silenced source by source
  # once Qt has added all of it.
  target_compile_options(${name} PRIVATE ${RUVO_WARNINGS} $<$<BOOL:${RUVO_WERROR}>:-Werror>)
  set(own_sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND own_sources ${source})
  endforeach()
  set_target_properties(${name} PROPERTIES RUVO_OWN_SOURCES "${own_sources}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ruvo_silence_generated_sources ${name})")
  target_link_libraries(${name} PUBLIC ${ARG_LINK} Qt6::Quick Qt6::QuickControls2 Qt6::Qml)
  ruvo_build_cheaply(${name} PCH quick)
endfunction()

# ruvo_silence_generated_sources(TARGET): compiles the C++ that Qt's QML tooling generated for
# TARGET (type registrations, compiled QML) without warnings: it does not build cleanly with
# ours. Nor with debug information: nobody steps through it, and describing it takes a third of
# its compile time. The compiled QML files (one per QML file, each in a namespace of its own) are
# compiled in batches, as CMake's own batching leaves out sources with options of their own.
# Runs deferred, and defers itself again while Qt still has a call queued for TARGET, as Qt's
# own finalisation of a target may add sources and re-queues itself behind other calls.
function(ruvo_silence_generated_sources target)
  cmake_language(DEFER GET_CALL_IDS queued)
  foreach(id IN LISTS queued)
    cmake_language(DEFER GET_CALL ${id} call)
    if(target IN_LIST call)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL ${CMAKE_CURRENT_FUNCTION} ${target})")
      return()
    endif()
  endforeach()
  get_target_property(own_sources ${target} RUVO_OWN_SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(generated)
  set(compiled_qml)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(path MATCHES "/\\.rcc/qmlcache/[^/]+_(qml|js|mjs)\\.cpp$")
      list(APPEND compiled_qml ${path})
    elseif(path MATCHES "\\.(c|cc|cpp|cxx)$" AND NOT path IN_LIST own_sources)
      list(APPEND generated ${path})
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batches)
  set(content)
  set(count 0)
  foreach(path IN LISTS compiled_qml)
    string(APPEND content "#include \"${path}\"\n")
    math(EXPR count "${count} + 1")
    list(LENGTH compiled_qml total)
    math(EXPR left "${total} - ${count}")
    math(EXPR in_batch "${count} % 8")
    if(in_batch EQUAL 0 OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch ${binary_dir}/${target}_compiled_qml_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}")
      list(APPEND batches ${batch})
      set(content)
    endif()
  endforeach()
  if(compiled_qml)
    set_property(SOURCE ${compiled_qml} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batches})
  endif()
  foreach(path IN LISTS generated batches)
    set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -w -g0)
  endforeach()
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
  if(TARGET ruvo_openssl_at_exit)
    target_link_libraries(${name} PRIVATE ruvo_openssl_at_exit)
  endif()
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
