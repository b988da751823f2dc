# The build's identity, as the settings window, `corvane --version`, the manual page, the AppStream release and
# the Debian package show it. CORVANE_BUILD_VERSION and CORVANE_BUILD_DATE set it by hand; blank, the build
# number is the count of commits and the commit of the checkout ("812.7a5b6a5c01"), and the date is the day of
# the last commit in UTC, or of SOURCE_DATE_EPOCH where that is set. A build of the same commit thus always
# carries the same date (reproducible, and no rebuild after midnight); a checkout without git history leaves the
# number out and takes the day of configuring.

set(CORVANE_BUILD_VERSION "" CACHE STRING "Build number shown in the settings window (blank: from the commit)")
set(CORVANE_BUILD_DATE "" CACHE STRING "Build date shown in the settings window (blank: the day of the last commit)")

# The date of `epoch` (seconds since 1970) in `format`, in UTC; the day of configuring when `epoch` is blank.
function(_corvane_format_epoch epoch format out)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(had_saved FALSE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_saved TRUE)
  endif()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the current time.
  if(NOT epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
  string(TIMESTAMP value "${format}" UTC)
  if(had_saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets, in the caller's scope: CORVANE_BUILD_NUMBER (blank without history), CORVANE_BUILD_DAY (YYYY-MM-DD),
# CORVANE_BUILD_TIME_RFC2822 (for the Debian changelog) and CORVANE_PACKAGE_VERSION (the project's version,
# "+" the build number when there is one).
function(corvane_build_identity)
  # find_program rather than find_package(Git): the function also runs in script mode, in its test.
  find_program(GIT_EXECUTABLE git)
  set(GIT_FOUND FALSE)
  if(GIT_EXECUTABLE)
    set(GIT_FOUND TRUE)
  endif()
  set(number "${CORVANE_BUILD_VERSION}")
  set(epoch "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  if(GIT_FOUND)
    if(number STREQUAL "")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-list --count HEAD
                      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE count_status ERROR_QUIET)
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --short=10 HEAD
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE commit_status ERROR_QUIET)
      if(count_status EQUAL 0 AND commit_status EQUAL 0)
        set(number "${count}.${commit}")
      endif()
    endif()
    if(epoch STREQUAL "")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct HEAD
                      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE time_status ERROR_QUIET)
      if(time_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(epoch "${commit_time}")
      endif()
    endif()
  endif()
  set(day "${CORVANE_BUILD_DATE}")
  if(day STREQUAL "")
    _corvane_format_epoch("${epoch}" "%Y-%m-%d" day)
  endif()
  _corvane_format_epoch("${epoch}" "%a, %d %b %Y %H:%M:%S +0000" rfc2822)
  set(version "${PROJECT_VERSION}")
  if(NOT number STREQUAL "")
    set(version "${PROJECT_VERSION}+${number}")
  endif()
  set(CORVANE_BUILD_NUMBER "${number}" PARENT_SCOPE)
  set(CORVANE_BUILD_DAY "${day}" PARENT_SCOPE)
  set(CORVANE_BUILD_TIME_RFC2822 "${rfc2822}" PARENT_SCOPE)
  set(CORVANE_PACKAGE_VERSION "${version}" PARENT_SCOPE)
endfunction()
