# Test registration shared by every module.
#
# The test sources `<Name>Tests.cpp` of one area (ondrel, pty, view, platform, hosts, ...) are linked into one
# executable per area: a few large executables link far faster than one per file. CTest still runs each file
# on its own, as `<area>_<Name>Tests`, through a filter naming exactly the cases that file defines, so a crash
# in one file fails only that file's entry. A last entry per executable checks that the filters together
# cover every case the executable holds.
#
# A file names its labels on a line of its own near the top; the first is its area, the others are extra:
#     // Test labels: sftp peer
# Called with AREA_FROM_LINE (both trees: their tests sit in the folders of the sources they test), every file
# must have that line and the area must be one of CORVANE_TEST_AREAS, or the configuration fails. Without it,
# the area is the name of the file's folder and the line, if any, names the extra labels only.
# An area whose tests need more than LIBRARIES names them in CORVANE_TEST_LIBRARIES_<area> before the call;
# a label's time limit is CORVANE_TEST_TIMEOUT_<label> (seconds), else CORVANE_TEST_TIMEOUT.
#
# A peer that a whole test run shares (an emulator that takes long to start) is a CTest fixture: a program
# `fixtures/<Name>Fixture.cpp` in a support folder, run as `<Name>_start` before the tests that need it and as
# `<Name>_stop` after them, with a folder of the build tree to publish the peer in as its argument. Its line
#     // Fixture for: FirestoreEmulator::shared FirebaseEmulators
# names what a test uses when it needs the peer: a test file that names one of them, itself or in a header of
# the test tree it includes, requires the fixture and finds the folder in CORVANE_SHARED_PEERS. Any other test
# gets neither and starts its own peer.

# Every test runs with a home folder of its own (empty, in the build folder): the login shells the tests
# start read no startup files of the developer's and add nothing to their shell history.
set(CORVANE_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${CORVANE_TEST_HOME}")
set(CORVANE_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${CORVANE_TEST_HOME}")

# The labels a test may carry.
set(CORVANE_TEST_AREAS ondrel pty view graphics platform hosts vault ssh sftp workspace app sync cloud ui peer)

set(CORVANE_TEST_TIMEOUT 300 CACHE STRING "Default time limit of one test file, in seconds")
set(CORVANE_TEST_TIMEOUT_ondrel 240)
set(CORVANE_TEST_TIMEOUT_graphics 240)
set(CORVANE_TEST_TIMEOUT_platform 240)
set(CORVANE_TEST_TIMEOUT_hosts 480)
set(CORVANE_TEST_TIMEOUT_vault 240)
set(CORVANE_TEST_TIMEOUT_peer 600)
# The cloud clients read replies of tens of megabytes through the sanitizers.
set(CORVANE_TEST_TIMEOUT_cloud 600)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# LeakSanitizer of GCC 12 guesses the bounds of a dynamic TLS block from a header that only glibc before
# 2.19 wrote; a block malloc'ed at 16 bytes past a page boundary is misread as such a header, and the leak
# check at exit then scans a bogus range and crashes. libjpeg, loaded at run time by Qt's JPEG image plugin
# whenever an image is probed, is the one library with TLS that Qt loads here. Linked at start-up, its TLS
# becomes static and the guess is never made.
function(corvane_pin_plugin_tls target)
  if(NOT CORVANE_SANITIZE)
    return()
  endif()
  find_library(CORVANE_LIBJPEG NAMES libjpeg.so.62 jpeg)
  if(CORVANE_LIBJPEG)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" "${CORVANE_LIBJPEG}"
                        "LINKER:--pop-state")
  endif()
endfunction()

# The tests' own code is compiled at -O1 outside Debug. The libraries under test keep the configuration's flags (the
# optimised run exists for the faults only optimisation shows, and the application is built as users get it);
# the test units, the largest of the build, take about a third less time at -O1 than at -O3, and inline code of
# the libraries that a test unit instantiates is still optimised.
function(corvane_compile_as_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()

# The gtest filter that selects the cases of one source file, read from its TEST macros.
function(_corvane_file_filter source out_filter)
  file(STRINGS "${source}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
  set(patterns "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*([A-Z_]+)\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
      continue()
    endif()
    set(macro "${CMAKE_MATCH_1}")
    set(suite "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if(macro STREQUAL "TEST" OR macro STREQUAL "TEST_F")
      list(APPEND patterns "${suite}.${name}")
    elseif(macro STREQUAL "TEST_P")
      list(APPEND patterns "*/${suite}.${name}/*")
    else()
      list(APPEND patterns "${suite}/*.${name}" "*/${suite}/*.${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  list(JOIN patterns ":" filter)
  set(${out_filter} "${filter}" PARENT_SCOPE)
endfunction()

# The names on a fixture program's "// Fixture for:" line.
function(_corvane_fixture_uses source out_names)
  file(STRINGS "${source}" lines REGEX "^// Fixture for:" LIMIT_COUNT 1)
  if(NOT lines)
    message(FATAL_ERROR "${source} names no use of its fixture: it needs a line \"// Fixture for: <name> ...\"")
  endif()
  string(REGEX REPLACE "^// Fixture for:[ \t]*" "" rest "${lines}")
  string(REGEX REPLACE "[ \t,]+" ";" names "${rest}")
  list(FILTER names EXCLUDE REGEX "^$")
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

# Whether a source, or a header of the test tree it includes (at any depth), matches `pattern`.
function(_corvane_source_matches source tests_dir pattern out_matches)
  set(pending "${source}")
  set(seen "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    file(STRINGS "${file}" hits REGEX "${pattern}" LIMIT_COUNT 1)
    if(hits)
      set(${out_matches} TRUE PARENT_SCOPE)
      return()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(folder "${file}" DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(candidate IN ITEMS "${folder}/${name}" "${tests_dir}/${name}")
        if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
          get_filename_component(candidate "${candidate}" ABSOLUTE)
          list(APPEND pending "${candidate}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out_matches} FALSE PARENT_SCOPE)
endfunction()

# The labels a source names on its "// Test labels:" line, in their order (empty without the line).
function(_corvane_file_labels source out_labels)
  file(STRINGS "${source}" lines REGEX "^// Test labels:" LIMIT_COUNT 1)
  set(labels "")
  if(lines)
    string(REGEX REPLACE "^// Test labels:[ \t]*" "" rest "${lines}")
    string(REGEX REPLACE "[ \t,]+" ";" labels "${rest}")
    list(FILTER labels EXCLUDE REGEX "^$")
  endif()
  set(${out_labels} "${labels}" PARENT_SCOPE)
endfunction()

# The area and the extra labels of one test source: from its line alone with `from_line`, else the area is
# its folder's name.
function(_corvane_file_area source from_line out_area out_extra)
  _corvane_file_labels("${source}" labels)
  list(JOIN CORVANE_TEST_AREAS ", " known)
  if(from_line)
    if(NOT labels)
      message(FATAL_ERROR "${source} names no test area: its first lines need \"// Test labels: <area> ...\" "
                          "with one of: ${known}")
    endif()
    foreach(label IN LISTS labels)
      if(NOT label IN_LIST CORVANE_TEST_AREAS)
        message(FATAL_ERROR "${source} names the test label \"${label}\", which is none of: ${known}")
      endif()
    endforeach()
    list(POP_FRONT labels area)
  else()
    get_filename_component(folder "${source}" DIRECTORY)
    get_filename_component(area "${folder}" NAME)
  endif()
  list(REMOVE_ITEM labels "${area}")
  set(${out_area} "${area}" PARENT_SCOPE)
  set(${out_extra} "${labels}" PARENT_SCOPE)
endfunction()

# A configuration that will not run the tests of some labels need not build them: CORVANE_TEST_LABEL_EXCLUDE is
# a regular expression (as ctest's --label-exclude takes) that leaves out every test file with a label it
# matches. Blank, every test is built.
set(CORVANE_TEST_LABEL_EXCLUDE "" CACHE STRING "Labels (a regular expression) whose test files are not built")

function(_corvane_file_excluded labels out)
  set(excluded FALSE)
  if(NOT CORVANE_TEST_LABEL_EXCLUDE STREQUAL "")
    foreach(label IN LISTS labels)
      if(label MATCHES "${CORVANE_TEST_LABEL_EXCLUDE}")
        set(excluded TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${excluded} PARENT_SCOPE)
endfunction()

# Registers one more CTest entry that runs the cases of an already registered test file again, with other
# environment settings: corvane_add_test_variant(<file test> <suffix> ENVIRONMENT ...).
function(corvane_add_test_variant test suffix)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  get_property(executable GLOBAL PROPERTY "CORVANE_TEST_EXECUTABLE_${test}")
  if(NOT executable)
    return()
  endif()
  get_property(filter GLOBAL PROPERTY "CORVANE_TEST_FILTER_${test}")
  get_test_property(${test} LABELS labels)
  get_test_property(${test} TIMEOUT timeout)
  get_test_property(${test} ENVIRONMENT environment)
  get_test_property(${test} FIXTURES_REQUIRED fixtures)
  add_test(NAME ${test}_${suffix} COMMAND ${executable} "--gtest_filter=${filter}")
  set_tests_properties(${test}_${suffix} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                       ENVIRONMENT "${environment};${ARG_ENVIRONMENT}")
  if(fixtures)
    set_tests_properties(${test}_${suffix} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
endfunction()

# The fixture programs of a support folder, each registered as a CTest fixture of its name: appends the names to
# `out_fixtures`, and sets CORVANE_FIXTURE_PATTERN_<name> (what the code of a test that needs it matches) and
# CORVANE_SHARED_PEERS_FOLDER (where the fixtures publish their peers) in the caller's scope.
function(_corvane_add_fixtures fixture_dir support_target out_fixtures)
  file(GLOB fixture_sources CONFIGURE_DEPENDS "${fixture_dir}/*Fixture.cpp")
  set(fixtures "${${out_fixtures}}")
  set(shared_folder "${CMAKE_BINARY_DIR}/shared-peers")
  foreach(source IN LISTS fixture_sources)
    get_filename_component(program "${source}" NAME_WE)
    string(REGEX REPLACE "Fixture$" "" fixture "${program}")
    _corvane_fixture_uses("${source}" uses)
    list(JOIN uses "|" names)
    # In code, not in a comment that only mentions it.
    set(pattern "^[ \t]*[^/ \t].*(${names})")
    set(executable "corvane_fixture_${fixture}")
    add_executable(${executable} "${source}")
    target_link_libraries(${executable} PRIVATE ${support_target})
    target_compile_definitions(${executable} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    corvane_compile_as_test_code(${executable})
    corvane_pin_plugin_tls(${executable})
    add_test(NAME ${fixture}_start COMMAND ${executable} start "${shared_folder}")
    add_test(NAME ${fixture}_stop COMMAND ${executable} stop "${shared_folder}")
    # A slow machine takes a while to start a JVM and a Node program at once.
    set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} LABELS "peer" TIMEOUT 360
                         ENVIRONMENT "${CORVANE_TEST_ENVIRONMENT}")
    set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "peer" TIMEOUT 120
                         ENVIRONMENT "${CORVANE_TEST_ENVIRONMENT}")
    list(APPEND fixtures "${fixture}")
    set(CORVANE_FIXTURE_PATTERN_${fixture} "${pattern}" PARENT_SCOPE)
  endforeach()
  set(${out_fixtures} "${fixtures}" PARENT_SCOPE)
  set(CORVANE_SHARED_PEERS_FOLDER "${shared_folder}" PARENT_SCOPE)
endfunction()

function(corvane_add_tests tests_dir)
  cmake_parse_arguments(ARG "AREA_FROM_LINE" "" "LIBRARIES;SUPPORT_DIRS" ${ARGN})
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  file(RELATIVE_PATH tree "${PROJECT_SOURCE_DIR}" "${tests_dir}")
  string(MAKE_C_IDENTIFIER "${tree}" tree_id)

  # The shared helpers and peer fixtures are compiled once per tree and linked into every test of it.
  set(support_sources "")
  foreach(dir IN ITEMS Support ${ARG_SUPPORT_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${tests_dir}/${dir}/*.cpp")
    # Programs of their own, each with a main.
    list(FILTER found EXCLUDE REGEX "/fixtures/[^/]*\\.cpp$")
    list(APPEND support_sources ${found})
  endforeach()
  set(support_target "")
  if(support_sources)
    set(support_target "${tree_id}_support")
    add_library(${support_target} STATIC ${support_sources})
    target_include_directories(${support_target} PUBLIC "${tests_dir}")
    target_link_libraries(${support_target} PUBLIC ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    target_compile_definitions(${support_target} PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORVANE_TEST_DATA_DIR="${tests_dir}/Data")
    corvane_compile_as_test_code(${support_target})
  endif()

  set(fixtures "")
  if(support_target)
    foreach(dir IN ITEMS Support ${ARG_SUPPORT_DIRS})
      if(IS_DIRECTORY "${tests_dir}/${dir}/fixtures")
        _corvane_add_fixtures("${tests_dir}/${dir}/fixtures" ${support_target} fixtures)
      endif()
    endforeach()
  endif()

  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${tests_dir}/*Tests.cpp")
  set(labels_seen "")
  foreach(source IN LISTS test_sources)
    _corvane_file_area("${source}" ${ARG_AREA_FROM_LINE} label extra_labels)
    _corvane_file_excluded("${label};${extra_labels}" excluded)
    if(excluded)
      continue()
    endif()
    list(APPEND "sources_${label}" "${source}")
    set("extra_labels_${source}" "${extra_labels}")
    list(APPEND labels_seen "${label}")
  endforeach()
  list(REMOVE_DUPLICATES labels_seen)

  foreach(label IN LISTS labels_seen)
    set(executable "${tree_id}_${label}")
    add_executable(${executable} ${sources_${label}})
    target_include_directories(${executable} PRIVATE "${tests_dir}")
    target_link_libraries(${executable} PRIVATE ${support_target} ${ARG_LIBRARIES} ${CORVANE_TEST_LIBRARIES_${label}}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${executable} PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORVANE_TEST_DATA_DIR="${tests_dir}/Data")
    corvane_compile_as_test_code(${executable})
    corvane_pin_plugin_tls(${executable})
    # Position-dependent: a test executable of a few hundred megabytes otherwise spends most of its start in the
    # dynamic loader applying its relocations (a third of the pages it touches), and the tests start hundreds of
    # them, some again and again as their own children. The application itself stays position-independent.
    target_link_options(${executable} PRIVATE -no-pie)
    # The fixtures' own tests run their programs.
    foreach(fixture IN LISTS fixtures)
      target_compile_definitions(${executable} PRIVATE
        CORVANE_FIXTURE_PROGRAM_${fixture}="$<TARGET_FILE:corvane_fixture_${fixture}>")
      add_dependencies(${executable} corvane_fixture_${fixture})
    endforeach()

    set(timeout "${CORVANE_TEST_TIMEOUT}")
    if(DEFINED CORVANE_TEST_TIMEOUT_${label})
      set(timeout "${CORVANE_TEST_TIMEOUT_${label}}")
    endif()
    set(all_filters "")
    foreach(source IN LISTS sources_${label})
      get_filename_component(name "${source}" NAME_WE)
      set(test "${label}_${name}")
      _corvane_file_filter("${source}" filter)
      if(filter STREQUAL "")
        message(FATAL_ERROR "${source} defines no test cases")
      endif()
      set(extra_labels "${extra_labels_${source}}")
      set(test_timeout "${timeout}")
      foreach(extra IN LISTS extra_labels)
        if(DEFINED CORVANE_TEST_TIMEOUT_${extra} AND CORVANE_TEST_TIMEOUT_${extra} GREATER test_timeout)
          set(test_timeout "${CORVANE_TEST_TIMEOUT_${extra}}")
        endif()
      endforeach()
      add_test(NAME ${test} COMMAND ${executable} "--gtest_filter=${filter}")
      set(environment "${CORVANE_TEST_ENVIRONMENT}")
      set(required "")
      foreach(fixture IN LISTS fixtures)
        _corvane_source_matches("${source}" "${tests_dir}" "${CORVANE_FIXTURE_PATTERN_${fixture}}" needed)
        if(needed)
          list(APPEND required "${fixture}")
        endif()
      endforeach()
      if(required)
        list(APPEND environment "CORVANE_SHARED_PEERS=${CORVANE_SHARED_PEERS_FOLDER}")
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${required}")
      endif()
      set_tests_properties(${test} PROPERTIES LABELS "${label};${extra_labels}" TIMEOUT ${test_timeout}
                           ENVIRONMENT "${environment}")
      set_property(GLOBAL PROPERTY "CORVANE_TEST_EXECUTABLE_${test}" ${executable})
      set_property(GLOBAL PROPERTY "CORVANE_TEST_FILTER_${test}" "${filter}")
      list(APPEND all_filters "${filter}")
    endforeach()

    list(JOIN all_filters ":" coverage_filter)
    add_test(NAME ${executable}_EveryCaseRegistered
             COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/check_test_filters.py"
                     $<TARGET_FILE:${executable}> "${coverage_filter}")
    set_tests_properties(${executable}_EveryCaseRegistered PROPERTIES LABELS "${label}" TIMEOUT 120
                         ENVIRONMENT "${CORVANE_TEST_ENVIRONMENT}")
  endforeach()
endfunction()
