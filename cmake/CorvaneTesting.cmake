# Test registration shared by every module.
#
# Each test source `<dir>/<label>/<Name>Tests.cpp` becomes one executable registered with CTest under the
# label of its folder (ondrel, pty, view, platform, hosts, ...). One executable per file keeps a failing or
# half-written test file from taking the rest of the suite down with it. A folder whose tests need more
# than LIBRARIES names them in the variable CORVANE_TEST_LIBRARIES_<label> before the call.
function(corvane_add_tests tests_dir)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${tests_dir}/*Tests.cpp")
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS "${tests_dir}/Support/*.cpp")
  # The shared helpers are compiled once per tree and their objects linked into every test of it.
  set(support_target "")
  if(support_sources)
    file(RELATIVE_PATH tree "${PROJECT_SOURCE_DIR}" "${tests_dir}")
    string(MAKE_C_IDENTIFIER "${tree}_support" support_target)
    add_library(${support_target} OBJECT ${support_sources})
    target_include_directories(${support_target} PRIVATE "${tests_dir}")
    target_link_libraries(${support_target} PUBLIC ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    target_compile_definitions(${support_target} PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORVANE_TEST_DATA_DIR="${tests_dir}/Data")
  endif()
  foreach(source IN LISTS test_sources)
    get_filename_component(name "${source}" NAME_WE)
    get_filename_component(folder "${source}" DIRECTORY)
    get_filename_component(label "${folder}" NAME)
    set(target "${label}_${name}")
    add_executable(${target} "${source}")
    target_include_directories(${target} PRIVATE "${tests_dir}")
    target_link_libraries(${target} PRIVATE ${support_target} ${ARG_LIBRARIES} ${CORVANE_TEST_LIBRARIES_${label}}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORVANE_TEST_DATA_DIR="${tests_dir}/Data")
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${label}" TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
