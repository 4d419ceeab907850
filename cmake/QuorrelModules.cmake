# A library's sources compile in batches: one compiler run per QUORREL_UNITY_BATCH files, so the
# headers they share (the JSON library, Qt, the project's own) are parsed and their templates
# instantiated once per batch instead of once per file; a cold build takes about a third of the
# time. The batch files include the sources by their path below src/, so a clone in another folder
# gives the same compile lines and file contents, and the compiler cache serves it. Names at file
# scope (anonymous namespaces included) must therefore be unique within a library.
# -DQUORREL_UNITY=OFF compiles file by file (for a debugging session or a tool that wants it).
option(QUORREL_UNITY "Compile each library's sources in batches" ON)
set(QUORREL_UNITY_BATCH 8 CACHE STRING "Source files per compiler run when QUORREL_UNITY is on")

function(_quorrel_unity_sources name srcs_var)
  set(_all ${${srcs_var}})
  set(_cpps ${_all})
  list(FILTER _cpps INCLUDE REGEX "\\.cpp$")
  list(SORT _cpps)
  set(_out)
  set(_content "")
  set(_count 0)
  foreach(f ${_cpps} "")
    # The empty item after the last source flushes the last, partly filled batch.
    if(f)
      file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/src" "${f}")
      string(APPEND _content "#include \"${_rel}\"\n")
      math(EXPR _count "${_count} + 1")
    endif()
    if(_count EQUAL QUORREL_UNITY_BATCH OR (NOT f AND _count GREATER 0))
      list(LENGTH _out _batch)
      set(_file "${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${_batch}.cpp")
      # Written only when its list changes, so an unchanged batch is not rebuilt.
      file(CONFIGURE OUTPUT "${_file}" CONTENT "${_content}" @ONLY)
      list(APPEND _out "${_file}")
      set(_content "")
      set(_count 0)
    endif()
  endforeach()
  # The sources stay in the target (editors and moc see them) but are not compiled on their own.
  set_source_files_properties(${_cpps} PROPERTIES HEADER_FILE_ONLY ON)
  set(${srcs_var} ${_all} ${_out} PARENT_SCOPE)
endfunction()

# One library per subsystem folder. Sources are collected from the folder so that
# adding a module means adding its files; LIBS names the libraries it links publicly.
function(quorrel_module name)
  cmake_parse_arguments(QM "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  # Files named *_main.cpp are entry points of console self-checks, built by apps/.
  list(FILTER _srcs EXCLUDE REGEX "_main\\.cpp$")
  if(QUORREL_UNITY)
    _quorrel_unity_sources(${name} _srcs)
  endif()
  add_library(quorrel_${name} STATIC ${_srcs})
  target_include_directories(quorrel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(quorrel_${name} PUBLIC ${QM_LIBS})
  target_precompile_headers(quorrel_${name} PRIVATE <nlohmann/json.hpp> <string> <vector> <map>)
  add_library(quorrel::${name} ALIAS quorrel_${name})
endfunction()

# Test code is compiled without optimisation: the code under test is in the libraries, built as
# the program ships it, and unoptimised test sources compile in less than half the time.
# moc runs only for test sources that declare Qt meta-objects.
# Test programs link every library; with the libraries' debug information each program is about
# 150 MB, so a build folder grew past 9 GB. They are linked without it (symbols stay for stack
# traces); -DQUORREL_TEST_DEBUG_INFO=ON keeps it for a debugging session.
option(QUORREL_TEST_DEBUG_INFO "Keep debug information in the test programs" OFF)

function(quorrel_test_target_options tgt src)
  if(QUORREL_TEST_DEBUG_INFO)
    target_compile_options(${tgt} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0 -g1>)
  else()
    # The link drops the debug information, so the test sources are compiled without it (about a
    # tenth less compile time; the programs come out the same).
    target_compile_options(${tgt} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0 -g0>)
    target_link_options(${tgt} PRIVATE -Wl,--strip-debug)
  endif()
  file(STRINGS "${src}" _qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
  if(NOT _qobject)
    set_target_properties(${tgt} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# Every test source file becomes one test program. Its folder gives the two labels:
# tests/<kind>/<subsystem>/test_x.cpp -> labels "<subsystem>;<kind>".
# Each program is one ctest test (a browser suite shares one browser across its cases);
# ctest -j runs the programs in parallel.
function(quorrel_test_folder kind)
  file(GLOB _subs RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${kind}" "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/*")
  foreach(sub ${_subs})
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${sub}")
      continue()
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${sub}/test_*.cpp")
    foreach(src ${_tests})
      get_filename_component(base "${src}" NAME_WE)
      set(tgt "${kind}_${sub}_${base}")
      add_executable(${tgt} "${src}")
      if(kind STREQUAL "gui")
        target_link_libraries(${tgt} PRIVATE quorrel_test_main_gui)
      else()
        target_link_libraries(${tgt} PRIVATE quorrel_test_main)
      endif()
      target_link_libraries(${tgt} PRIVATE quorrel_tests_support GTest::gtest GTest::gmock)
      quorrel_test_target_options(${tgt} "${src}")
      # The shared precompiled header (tests/CMakeLists.txt) brings support/test_paths.h.
      if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
        target_compile_options(${tgt} PRIVATE "${QUORREL_TEST_PATHS_INCLUDE}")
      else()
        target_precompile_headers(${tgt} REUSE_FROM quorrel_test_pch)
      endif()
      set_target_properties(${tgt} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
      # ctest -j starts the costly programs first (a fresh clone has no timings of earlier runs),
      # so the long browser suites do not start last and stretch the run.
      if(kind STREQUAL "browser" OR kind STREQUAL "process")
        # A whole batch in a browser takes ten minutes on its own and three times that on a
        # loaded machine.
        set(_timeout 2400)
        set(_cost 100)
        # The longest programs start first: they are the run's critical path.
        if(tgt IN_LIST QUORREL_TEST_LONGEST)
          set(_cost 1000)
        endif()
      elseif(kind STREQUAL "gui")
        # The settings window's pages are heavy to build and load: on a loaded two-core machine
        # a GUI program can take minutes.
        set(_timeout 600)
        set(_cost 1)
      else()
        set(_timeout 300)
        set(_cost 1)
      endif()
      # A long program named in QUORREL_TEST_SHARDS (name=count) runs as that many ctest tests,
      # each a GoogleTest shard with its own process, browser and data folder, so ctest -j
      # spreads its cases.
      set(_shards 1)
      foreach(entry ${QUORREL_TEST_SHARDS})
        if(entry MATCHES "^${tgt}=([0-9]+)$")
          set(_shards ${CMAKE_MATCH_1})
        endif()
      endforeach()
      # A program that drives Chromium takes two of ctest's -j slots, any other program one:
      # scripts/test_slots.sh counts the slots from the number of browser programs a machine
      # runs at once.
      set(_processors 1)
      if(kind STREQUAL "browser" OR tgt IN_LIST QUORREL_TEST_CHROMIUM)
        set(_processors 2)
      endif()
      math(EXPR _last "${_shards} - 1")
      foreach(i RANGE ${_last})
        if(_shards GREATER 1)
          math(EXPR _n "${i} + 1")
          set(_name "${tgt}_shard${_n}of${_shards}")
          set(_env "QT_QPA_PLATFORM=offscreen" "GTEST_TOTAL_SHARDS=${_shards}" "GTEST_SHARD_INDEX=${i}")
        else()
          set(_name "${tgt}")
          set(_env "QT_QPA_PLATFORM=offscreen")
        endif()
        add_test(NAME ${_name} COMMAND ${tgt})
        # Each test keeps its data folder (diagnostic log and the like) in the build tree, and
        # GoogleTest's own report of its cases (scripts/test_report.sh names the skipped ones).
        set(_data "${CMAKE_BINARY_DIR}/test-data/${_name}")
        file(MAKE_DIRECTORY "${_data}")
        set(_report "GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${_name}.xml")
        set_tests_properties(${_name} PROPERTIES LABELS "${sub};${kind}" TIMEOUT ${_timeout} COST ${_cost}
                             PROCESSORS ${_processors}
                             ENVIRONMENT "${_env};QUORREL_DATA_DIR=${_data};${_report}")
      endforeach()
    endforeach()
  endforeach()
endfunction()

# A program's process tests run the real program: once every test program exists, each whose
# target name matches `pattern` builds after `program` and, when a third argument names a compile
# definition, gets the program's path in it.
function(quorrel_wire_program_tests program pattern)
  set(_define "${ARGV2}")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _quorrel_wire_program_tests [[${program}]] [[${pattern}]] [[${_define}]])")
endfunction()

function(_quorrel_wire_program_tests program pattern define)
  if(NOT QUORREL_BUILD_TESTS OR NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/tests")
    return()
  endif()
  get_property(_targets DIRECTORY "${PROJECT_SOURCE_DIR}/tests" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    if(t MATCHES "${pattern}")
      add_dependencies(${t} ${program})
      if(define)
        target_compile_definitions(${t} PRIVATE ${define}="$<TARGET_FILE:${program}>")
      endif()
    endif()
  endforeach()
endfunction()
