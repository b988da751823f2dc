# The build's identity on throwaway checkouts: the date is the last commit's day in UTC whatever the day of
# configuring, SOURCE_DATE_EPOCH overrides it (and is left as it was), a checkout without history has no build
# number, and the hand-set values win.
#     cmake -DWORK=<empty folder> -P test_build_identity.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/CorvaneBuildIdentity.cmake")
set(PROJECT_VERSION 1.2.3)

function(expect name actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: \"${actual}\", expected \"${expected}\"")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
# The folder without history may lie inside a checkout (the build folder's): git must not look above it.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK}")
file(MAKE_DIRECTORY "${WORK}/checkout" "${WORK}/plain")
find_program(git git REQUIRED)
function(git_in folder)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env GIT_AUTHOR_DATE=2001-02-03T23:59:58Z
                          GIT_COMMITTER_DATE=2001-02-03T23:59:59Z "${git}" -C "${folder}" -c user.name=Test
                          -c user.email=test@example.org ${ARGN}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${errors}")
  endif()
endfunction()
git_in("${WORK}/checkout" init -q)
git_in("${WORK}/checkout" commit -q --allow-empty -m first)
git_in("${WORK}/checkout" commit -q --allow-empty -m second)

unset(ENV{SOURCE_DATE_EPOCH})
set(PROJECT_SOURCE_DIR "${WORK}/checkout")
corvane_build_identity()
expect("day of the last commit" "${CORVANE_BUILD_DAY}" "2001-02-03")
expect("its time" "${CORVANE_BUILD_TIME_RFC2822}" "Sat, 03 Feb 2001 23:59:59 +0000")
if(NOT CORVANE_BUILD_NUMBER MATCHES "^2\\.[0-9a-f]+$")
  message(FATAL_ERROR "build number: \"${CORVANE_BUILD_NUMBER}\"")
endif()
expect("package version" "${CORVANE_PACKAGE_VERSION}" "1.2.3+${CORVANE_BUILD_NUMBER}")

set(ENV{SOURCE_DATE_EPOCH} 31536000)
corvane_build_identity()
expect("SOURCE_DATE_EPOCH" "${CORVANE_BUILD_DAY}" "1971-01-01")
expect("SOURCE_DATE_EPOCH left as it was" "$ENV{SOURCE_DATE_EPOCH}" "31536000")
unset(ENV{SOURCE_DATE_EPOCH})

set(CORVANE_BUILD_VERSION "7.abc")
set(CORVANE_BUILD_DATE "2020-05-06")
corvane_build_identity()
expect("hand-set number" "${CORVANE_PACKAGE_VERSION}" "1.2.3+7.abc")
expect("hand-set date" "${CORVANE_BUILD_DAY}" "2020-05-06")
set(CORVANE_BUILD_VERSION "")
set(CORVANE_BUILD_DATE "")

set(PROJECT_SOURCE_DIR "${WORK}/plain")
corvane_build_identity()
string(TIMESTAMP today "%Y-%m-%d" UTC)
expect("no history: no number" "${CORVANE_BUILD_NUMBER}" "")
expect("no history: the version alone" "${CORVANE_PACKAGE_VERSION}" "1.2.3")
expect("no history: today" "${CORVANE_BUILD_DAY}" "${today}")
file(REMOVE_RECURSE "${WORK}")
