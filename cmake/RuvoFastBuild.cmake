# Cheaper building: precompiled headers shared across targets, unity builds and a faster linker.
#
# Nearly every source file spends most of its time parsing the same standard library, Qt, QCoro,
# JSON and GoogleTest headers. Each of a few header sets is precompiled once, by a small donor
# target, and every target of that kind reuses the donor's precompiled header. GCC takes a
# precompiled header only when the macros it looks at and the code-generation options match the
# donor's (-pthread, GTEST_HAS_PTHREAD, optimisation, sanitizers); each consumer therefore links
# the donor's own usage requirements, and -Winvalid-pch with -Werror turns a mismatch into a
# build error instead of a silently slow build.
#
# The sets:
#   std    the standard library and nlohmann::json (code that stays free of Qt)
#   qt     std, Qt Core, Qt Concurrent and QCoro
#   quick  qt, Qt Gui, Qml and Quick (the screens)
# each also as a test set (TEST), which adds GoogleTest and GoogleMock.

option(RUVO_PRECOMPILED_HEADERS "Precompile the common headers once and reuse them" ON)
option(RUVO_UNITY_BUILD "Compile each target's sources in batches" ON)

# A build with debug information describes only lines unless told otherwise: stacks, profiles
# and sanitizer reports still name files and lines, and the full description of every type and
# variable would make the build a third slower. A Debug build keeps its full information.
option(RUVO_FULL_DEBUG_INFO "Describe types and variables for a debugger in RelWithDebInfo" OFF)
if(NOT RUVO_FULL_DEBUG_INFO)
  add_compile_options("$<$<CONFIG:RelWithDebInfo>:-g1>")
endif()

# Linking the many test programs, each with its debug information, is much of a build with the
# default linker; mold (or else lld) does it in a fraction of the time.
include(CheckLinkerFlag)
foreach(linker IN ITEMS mold lld)
  check_linker_flag(CXX -fuse-ld=${linker} RUVO_HAVE_LINKER_${linker})
  if(RUVO_HAVE_LINKER_${linker})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()

set(ruvo_pch_std_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <exception> <filesystem>
  <functional> <limits> <map> <memory> <mutex> <optional> <set> <stdexcept> <string>
  <string_view> <system_error> <thread> <utility> <variant> <vector> <nlohmann/json.hpp>)
set(ruvo_pch_qt_headers
  <QByteArray> <QCoreApplication> <QDateTime> <QMetaObject> <QObject> <QPointer> <QString>
  <QStringList> <QTimer> <QUrl> <QUuid> <QtConcurrent/QtConcurrentRun> <QCoroTask>)
set(ruvo_pch_quick_headers
  <QtQml/qqmlregistration.h> <QGuiApplication> <QImage> <QQmlEngine> <QQuickItem>)
set(ruvo_pch_test_headers <deque> <fstream> <random> <sstream> <gtest/gtest.h> <gmock/gmock.h>)
set(ruvo_pch_qt_test_headers <QDir> <QFile> <QProcess> <QTemporaryDir>)

set(ruvo_pch_std_links nlohmann_json::nlohmann_json Threads::Threads)
set(ruvo_pch_qt_links ${ruvo_pch_std_links} Qt6::Core Qt6::Concurrent QCoro6::Core)
set(ruvo_pch_quick_links ${ruvo_pch_qt_links} Qt6::Gui Qt6::Qml Qt6::Quick)
set(ruvo_pch_test_links GTest::gtest GTest::gmock)

# Test programs' own code (the cases, fixtures and helpers, not the libraries they test) is about
# half of a build, and what makes it costly is optimising it and describing it for a debugger.
# It gets light optimisation and line tables only: a failure's stack still names files and lines.
# A Debug build keeps its own flags.
set(ruvo_test_code_options "$<$<NOT:$<CONFIG:Debug>>:-O1;-g1>")

# The donor of one header set, made on first use: NAME_deps carries what compiling the headers
# needs, NAME precompiles them.
function(ruvo_pch_donor kind test out_donor)
  set(donor ruvo_pch_${kind})
  set(options)
  set(headers ${ruvo_pch_std_headers})
  set(links ${ruvo_pch_${kind}_links})
  if(kind STREQUAL "qt" OR kind STREQUAL "quick")
    list(APPEND headers ${ruvo_pch_qt_headers})
  endif()
  if(kind STREQUAL "quick")
    list(APPEND headers ${ruvo_pch_quick_headers})
  endif()
  if(test)
    string(APPEND donor _test)
    list(APPEND headers ${ruvo_pch_test_headers})
    if(NOT kind STREQUAL "std")
      list(APPEND headers ${ruvo_pch_qt_test_headers})
    endif()
    list(APPEND links ${ruvo_pch_test_links})
    set(options "${ruvo_test_code_options}")
  endif()
  if(NOT TARGET ${donor})
    add_library(${donor}_deps INTERFACE)
    target_link_libraries(${donor}_deps INTERFACE ${links})
    # Some libraries' flags bring -pthread and Qt brings -fPIC, to some targets and not others:
    # every user of a precompiled header gets both, as its donor does.
    target_compile_options(${donor}_deps INTERFACE -pthread -fPIC)
    set(source ${PROJECT_BINARY_DIR}/pch/${donor}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only here to precompile the common headers.\n")
    add_library(${donor} OBJECT ${source})
    target_link_libraries(${donor} PRIVATE ${donor}_deps)
    target_compile_options(${donor} PRIVATE ${RUVO_WARNINGS} $<$<BOOL:${RUVO_WERROR}>:-Werror>
      "${options}")
    target_precompile_headers(${donor} PRIVATE ${headers})
    set_target_properties(${donor} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF UNITY_BUILD OFF)
  endif()
  set(${out_donor} ${donor} PARENT_SCOPE)
endfunction()

# ruvo_build_cheaply(TARGET [PCH std|qt|quick|none] [TEST] [BATCH n]): TARGET reuses the
# precompiled headers of its set (qt unless told) and compiles its sources in unity batches of n
# (8 unless told).
function(ruvo_build_cheaply target)
  cmake_parse_arguments(ARG "TEST" "PCH;BATCH" "" ${ARGN})
  if(ARG_TEST)
    target_compile_options(${target} PRIVATE "${ruvo_test_code_options}")
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ruvo_automoc_only_if_needed ${target})")
  if(NOT ARG_PCH)
    set(ARG_PCH qt)
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH 8)
  endif()
  if(RUVO_PRECOMPILED_HEADERS AND NOT ARG_PCH STREQUAL "none")
    ruvo_pch_donor(${ARG_PCH} "${ARG_TEST}" donor)
    target_link_libraries(${target} PRIVATE ${donor}_deps)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
  endif()
  if(RUVO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
    # GCC takes every source of a batch for a header, and warns of what a header's types must
    # not hold (types of anonymous namespaces), which only a header must not.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# ruvo_automoc_only_if_needed(TARGET): turns moc off for a target none of whose sources (nor the
# headers beside them, which moc would look at) declares anything for it. Most test programs and
# many libraries declare nothing, yet each would run moc and compile an empty file with the whole
# precompiled header. Runs deferred, once the folder has added all of the target's sources. A QML
# module keeps moc: its type registration reads moc's output.
function(ruvo_automoc_only_if_needed target)
  get_target_property(uri ${target} QT_QML_MODULE_URI)
  if(uri)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    list(APPEND files ${path})
    if(path MATCHES "\\.(c|cc|cpp|cxx)$")
      get_filename_component(dir ${path} DIRECTORY)
      get_filename_component(base ${path} NAME_WLE)
      foreach(ext IN ITEMS h hh hpp hxx)
        list(APPEND files ${dir}/${base}.${ext} ${dir}/${base}_p.${ext})
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  foreach(path IN LISTS files)
    if(EXISTS ${path} AND NOT IS_DIRECTORY ${path})
      file(STRINGS ${path} hits LIMIT_COUNT 1 REGEX
        "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|QML_ELEMENT|#include[ \t]+[\"<][^\">]*(moc_[^\">]*|\\.moc)[\">]")
      if(hits)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
