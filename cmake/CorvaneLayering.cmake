# Holds the application core's layers to what the build says: the platform layer is the one door to the
# system libraries (OpenSSL, libsodium, libsecret, PAM and QtDBus), and the layers above it may neither link
# one of them nor include one of their headers, directly or through a header of their own.
#
# Links are checked when the build is configured: corvane_check_layer_links() fails the configuration when
# a guarded target links a forbidden library itself, or receives one through what a dependency hands on to
# its users (a dependency's private, link-only libraries are its own business). Includes are checked when
# the build runs: corvane_guard_layer_includes() adds a step of every build that asks the compiler for the
# headers each of their sources reaches and fails on a forbidden one.

# The check may run at the end of another directory, so the lists live in the function itself.
function(_corvane_layer_is_forbidden item out)
  set(targets OpenSSL::Crypto OpenSSL::SSL PkgConfig::SODIUM PkgConfig::LIBSECRET PkgConfig::PAM Qt6::DBus Qt::DBus)
  # Libraries named by file or by plain name rather than by target.
  set(pattern "(^|/|-l)(lib)?(ssl|crypto|sodium|secret-1|pam|Qt6DBus)(\\.so.*|\\.a)?$")
  set(forbidden FALSE)
  if(item IN_LIST targets OR item MATCHES "${pattern}")
    set(forbidden TRUE)
  endif()
  set(${out} ${forbidden} PARENT_SCOPE)
endfunction()

# `$<LINK_ONLY:x>` hands x on for linking only; other generator expressions are looked through.
function(_corvane_layer_unwrap item out_item out_link_only)
  set(link_only FALSE)
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(item "${CMAKE_MATCH_1}")
    set(link_only TRUE)
  endif()
  while(item MATCHES "^\\$<[^:>]*:(.*)>$")
    set(item "${CMAKE_MATCH_1}")
  endwhile()
  set(${out_item} "${item}" PARENT_SCOPE)
  set(${out_link_only} ${link_only} PARENT_SCOPE)
endfunction()

# The libraries whose headers and flags reach a user of `target`: what it hands on, followed through the
# targets among them. Each entry is "library<TAB>path" so that a failure can say how it got there.
function(_corvane_layer_usage target path out)
  set(found "")
  set(pending "${target}|${path}")
  set(seen "")
  while(pending)
    list(POP_FRONT pending entry)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 current)
    list(GET parts 1 route)
    if(current IN_LIST seen OR NOT TARGET "${current}")
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(handed "${current}" INTERFACE_LINK_LIBRARIES)
    if(NOT handed)
      continue()
    endif()
    foreach(item IN LISTS handed)
      _corvane_layer_unwrap("${item}" library link_only)
      if(link_only OR library STREQUAL "")
        continue()
      endif()
      list(APPEND found "${library}\t${route} -> ${library}")
      list(APPEND pending "${library}|${route} -> ${library}")
    endforeach()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# corvane_check_layer_links(TARGETS <guarded>...): fails the configuration on a forbidden link.
function(corvane_check_layer_links)
  cmake_parse_arguments(ARG "" "" "TARGETS" ${ARGN})
  set(problems "")
  foreach(target IN LISTS ARG_TARGETS)
    if(NOT TARGET "${target}")
      continue()
    endif()
    get_target_property(type "${target}" TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own "${target}" INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(own "${target}" LINK_LIBRARIES)
    endif()
    if(NOT own)
      continue()
    endif()
    foreach(item IN LISTS own)
      _corvane_layer_unwrap("${item}" library link_only)
      if(library STREQUAL "")
        continue()
      endif()
      _corvane_layer_is_forbidden("${library}" forbidden)
      if(forbidden)
        list(APPEND problems "${target} links ${library}")
        continue()
      endif()
      _corvane_layer_usage("${library}" "${target} -> ${library}" usage)
      foreach(entry IN LISTS usage)
        string(REPLACE "\t" ";" parts "${entry}")
        list(GET parts 0 reached)
        list(GET parts 1 route)
        _corvane_layer_is_forbidden("${reached}" forbidden)
        if(forbidden)
          list(APPEND problems "${target} receives ${reached} (${route})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Only the platform layer may link OpenSSL, libsodium, libsecret, PAM or QtDBus:\n  ${text}")
  endif()
endfunction()

# corvane_guard_layer_includes(NAME <step> TARGETS <guarded>... DEPENDS <files>...): the build step that
# checks the headers the guarded targets' sources reach. DEPENDS lists the files whose change calls for a
# new check (the guarded sources and every header they may include).
function(corvane_guard_layer_includes)
  cmake_parse_arguments(ARG "" "NAME" "TARGETS;DEPENDS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script "${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.py")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.stamp")
  list(JOIN ARG_TARGETS " and " target_names)
  set(target_arguments "")
  foreach(target IN LISTS ARG_TARGETS)
    list(APPEND target_arguments --target "${target}")
  endforeach()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${script}" --compile-commands "${CMAKE_BINARY_DIR}/compile_commands.json"
            ${target_arguments} --cache "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.cache.json" --stamp "${stamp}"
    DEPENDS "${script}" "${CMAKE_BINARY_DIR}/compile_commands.json" ${ARG_DEPENDS}
    COMMENT "Checking that ${target_names} reach no header of OpenSSL, libsodium, libsecret, PAM or QtDBus"
    VERBATIM)
  # Part of every build, beside the guarded targets rather than before them: a forbidden header fails the
  # build all the same, and the compilers need not wait for the check.
  add_custom_target(${ARG_NAME} ALL DEPENDS "${stamp}")
endfunction()
