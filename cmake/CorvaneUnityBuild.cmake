# Unity builds: a target compiles its sources a group at a time, so the heavy headers every source includes
# (Qt, QCoro, nlohmann-json, GoogleTest) are read and their templates instantiated once a group instead of
# once a file. The groups are chosen when the build is configured, by cmake/unity_groups.py: sources that
# both define a name at namespace scope (the helpers of anonymous namespaces, test fixtures, constants) go
# to different groups, so adding a file or a helper never makes two of them meet by accident.
# -DCMAKE_UNITY_BUILD=OFF builds file by file; both must build.

if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
set(CORVANE_UNITY_GROUP_SIZE 8 CACHE STRING "Most sources compiled as one unity translation unit")
# A target may ask for larger groups (target property CORVANE_UNITY_GROUP_SIZE) where its sources are light
# and the headers they share are most of each group's compile.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A source compiled inside a unity source counts as a header to GCC, which then warns about every test
  # fixture of an anonymous namespace that a test case derives from.
  add_compile_options(-Wno-subobject-linkage)
endif()

function(_corvane_unity_targets directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _corvane_unity_targets("${subdirectory}" found)
    list(APPEND targets ${found})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# A source CMake leaves out of a unity build by itself (it has flags of its own), or that is asked to be.
function(_corvane_unity_skipped target source out)
  set(skipped FALSE)
  foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                            INCLUDE_DIRECTORIES)
    get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
    if(value AND NOT value STREQUAL "NOTFOUND")
      set(skipped TRUE)
    endif()
  endforeach()
  set(${out} ${skipped} PARENT_SCOPE)
endfunction()

# Called once every target is known: gives each source of a unity-built target its group.
function(corvane_assign_unity_groups)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  _corvane_unity_targets("${PROJECT_SOURCE_DIR}" targets)
  set(listing "")
  set(grouped "")
  set(target_sizes "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      _corvane_unity_skipped(${target} "${source}" skipped)
      if(skipped)
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      string(APPEND listing "${target}\t${path}\n")
    endforeach()
    list(APPEND grouped ${target})
    get_target_property(size ${target} CORVANE_UNITY_GROUP_SIZE)
    if(size)
      list(APPEND target_sizes --target-size "${target}=${size}")
    endif()
  endforeach()
  set(listing_file "${CMAKE_BINARY_DIR}/CorvaneUnitySources.txt")
  set(groups_file "${CMAKE_BINARY_DIR}/CorvaneUnityGroups.cmake")
  file(WRITE "${listing_file}" "${listing}")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py" --sources "${listing_file}"
            --headers-root "${PROJECT_SOURCE_DIR}/Ondrel" --headers-root "${PROJECT_SOURCE_DIR}/Sources"
            --headers-root "${PROJECT_SOURCE_DIR}/Tests" --headers-root "${PROJECT_SOURCE_DIR}/bench"
            --size ${CORVANE_UNITY_GROUP_SIZE} ${target_sizes} --output "${groups_file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not group the sources for the unity build (cmake/unity_groups.py)")
  endif()
  include("${groups_file}")
  foreach(target IN LISTS grouped)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endforeach()
endfunction()
