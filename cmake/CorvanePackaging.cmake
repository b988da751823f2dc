# What an install puts in place beside the executable so that a Linux desktop finds Corvane, and the Debian
# package made of it (scripts/package):
# - the desktop entry, the icon (SVG, and PNGs of the usual sizes rendered from it at build time), the AppStream
#   metainfo and the manual page, all under one reverse-DNS id (CORVANE_DESKTOP_ID), which is also the name the
#   application gives its windows (QGuiApplication::setDesktopFileName);
# - the polkit action and the PAM service of the device-owner check;
# - the package's copyright and changelog;
# - CPack's DEB generator over all of it, with the dependencies dpkg-shlibdeps computes from the linked
#   libraries and the programs the application runs.

include(CorvaneBuildIdentity)

set(CORVANE_DESKTOP_ID "io.github.corvane.Corvane")
# PAM reads its services from the system's own folder only: an installation that is not the system's (a
# relative folder is under the prefix) leaves it to the system's "other" service. The package installs to /etc.
set(CORVANE_PAM_DIRECTORY "etc/pam.d" CACHE STRING "Folder of the PAM service file (relative: under the prefix)")
set(CORVANE_PACKAGE_MAINTAINER "The Corvane developers <corvane@users.noreply.github.com>" CACHE STRING
    "Maintainer named in the Debian package")

# The files of the desktop integration: configured and rendered in the build folder, installed with the
# executable.
function(corvane_install_desktop_integration)
  set(data "${PROJECT_SOURCE_DIR}/data")
  set(out "${CMAKE_BINARY_DIR}/data")
  set(id "${CORVANE_DESKTOP_ID}")
  corvane_build_identity()

  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Svg)
  add_executable(corvane-render-icon "${data}/tools/RenderIcon.cpp")
  target_link_libraries(corvane-render-icon PRIVATE Qt6::Gui Qt6::Svg)

  # The sizes the hicolor theme's fixed folders hold; the desktop scales the SVG for any other.
  set(icon_svg "${data}/icons/${id}.svg")
  set(pngs "")
  foreach(side IN ITEMS 16 22 24 32 48 64 128 256 512)
    set(png "${out}/icons/${side}x${side}/${id}.png")
    # A sanitizer build's tool would report Qt's allocations kept for the process's life as leaks.
    add_custom_command(OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/icons/${side}x${side}"
      COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
              "$<TARGET_FILE:corvane-render-icon>" "${icon_svg}" ${side} "${png}"
      DEPENDS corvane-render-icon "${icon_svg}"
      COMMENT "Rendering the ${side} px application icon" VERBATIM)
    list(APPEND pngs "${png}")
    install(FILES "${png}" DESTINATION "share/icons/hicolor/${side}x${side}/apps")
  endforeach()

  configure_file("${data}/${id}.metainfo.xml.in" "${out}/${id}.metainfo.xml" @ONLY)
  configure_file("${data}/corvane.1.in" "${out}/corvane.1" @ONLY)
  configure_file("${data}/debian/changelog.in" "${out}/changelog" @ONLY)
  # Compressed as Debian keeps them, without a name or a time stamp in the gzip header.
  set(compressed "")
  foreach(file IN ITEMS corvane.1 changelog)
    add_custom_command(OUTPUT "${out}/${file}.gz"
      COMMAND gzip -9 -n -k -f "${out}/${file}"
      DEPENDS "${out}/${file}" COMMENT "Compressing ${file}" VERBATIM)
    list(APPEND compressed "${out}/${file}.gz")
  endforeach()
  add_custom_target(corvane-desktop-files ALL DEPENDS ${pngs} ${compressed})

  install(FILES "${data}/${id}.desktop" DESTINATION share/applications)
  install(FILES "${icon_svg}" DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES "${out}/${id}.metainfo.xml" DESTINATION share/metainfo)
  install(FILES "${out}/corvane.1.gz" DESTINATION share/man/man1)
  _corvane_copyright_years(years)
  configure_file("${data}/debian/copyright.in" "${out}/copyright" @ONLY)
  install(FILES "${out}/changelog.gz" "${out}/copyright" DESTINATION share/doc/corvane)

  # The device-owner check's polkit action, and its PAM service for where no polkit agent runs.
  set(resources "${PROJECT_SOURCE_DIR}/Sources/Kelvary/Resources")
  install(FILES "${resources}/polkit/tw.local.Kelvary.policy" DESTINATION share/polkit-1/actions)
  install(FILES "${resources}/pam/corvane" DESTINATION "${CORVANE_PAM_DIRECTORY}")

  if(CORVANE_BUILD_TESTS AND TARGET Tests_app)
    # The installed-tree test installs this build into a prefix of its own.
    target_compile_definitions(Tests_app PRIVATE CORVANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                               CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(Tests_app corvane-desktop-files)
  endif()
  if(CORVANE_BUILD_TESTS)
    add_test(NAME app_BuildIdentity
             COMMAND "${CMAKE_COMMAND}" "-DWORK=${CMAKE_BINARY_DIR}/build-identity-test"
                     -P "${PROJECT_SOURCE_DIR}/cmake/test_build_identity.cmake")
    set_tests_properties(app_BuildIdentity PROPERTIES LABELS app TIMEOUT 120)
  endif()

  _corvane_debian_package()
endfunction()

# The years the checkout's commits span ("2025-2026"), the last commit's alone without history.
function(_corvane_copyright_years out)
  string(SUBSTRING "${CORVANE_BUILD_DAY}" 0 4 last)
  set(first "${last}")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log --reverse --format=%cd --date=format:%Y
                    OUTPUT_VARIABLE years OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND years MATCHES "^([0-9][0-9][0-9][0-9])")
      set(first "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(first STREQUAL last)
    set(${out} "${last}" PARENT_SCOPE)
  else()
    set(${out} "${first}-${last}" PARENT_SCOPE)
  endif()
endfunction()

function(_corvane_debian_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME corvane)
  set(CPACK_PACKAGE_VERSION "${CORVANE_PACKAGE_VERSION}")
  set(CPACK_PACKAGE_VENDOR "The Corvane developers")
  set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What the sessions and the file browser run, the faces the terminal and the Traditional Chinese text are
  # drawn with, the views' symbols, the certificates of the cloud services and Qt's own texts in Chinese.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "openssh-client, screen, libglib2.0-bin, fonts-dejavu-core, fonts-droid-fallback, adwaita-icon-theme, ca-certificates, qt6-translations-l10n")
  # Wayland sessions without Qt's Wayland platform run the application through XWayland; saved passwords
  # need a Secret Service.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring | keepassxc")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "terminal client for SSH, local shell and serial sessions
Corvane keeps a library of remote hosts and opens SSH, local shell and serial
sessions in tabbed, split panes drawn by its own terminal engine. Beside the
terminal it has a dual-pane SFTP browser with a transfer queue and external
editing, command snippets, a connection audit log, saved passwords protected by
the desktop's keyring, and optional end-to-end-encrypted sync through a
Firebase project of the user's own. Its windows speak Traditional Chinese.")
  # A file under /etc is the administrator's to change: dpkg keeps their changes over an upgrade.
  if(IS_ABSOLUTE "${CORVANE_PAM_DIRECTORY}" AND CORVANE_PAM_DIRECTORY MATCHES "^/etc(/|$)")
    set(conffiles "${CMAKE_BINARY_DIR}/data/debian/conffiles")
    file(WRITE "${conffiles}" "${CORVANE_PAM_DIRECTORY}/corvane\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${conffiles}")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  endif()
  set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
  include(CPack)
endfunction()
