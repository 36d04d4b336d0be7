# SPDX-License-Identifier: MIT
# What a desktop package of Tavrel ships besides the program: the desktop
# entry, icons, AppStream metainfo, file-manager actions, man page, copyright
# and changelog; an `uninstall` target; and the Debian package made by
# `cpack -G DEB`.
#
# Run as a script (cmake -P Packaging.cmake with MANIFEST set) it is the
# uninstall step itself, so the rule and what it runs stay in one file.

if(CMAKE_SCRIPT_MODE_FILE)
  # Removes every file an install wrote, as listed in its manifest, then the
  # program's own folders if they are left empty. Folders shared with other
  # programs (bin, share/applications, ...) are never removed.
  if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run the install first)")
  endif()
  file(STRINGS "${MANIFEST}" installed)
  set(own_dirs)
  foreach(f IN LISTS installed)
    set(path "$ENV{DESTDIR}${f}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
    endif()
    # One regular expression, one match: CMAKE_MATCH_1 must come from it.
    if(f MATCHES "^(/.+/(libexec|share|share/doc)/tavrel)/")
      list(APPEND own_dirs "$ENV{DESTDIR}${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES own_dirs)
  foreach(d IN LISTS own_dirs)
    # Only a folder named tavrel that holds no file any more (the help book's
    # empty sub-folders go with it).
    if(NOT d MATCHES "/tavrel$" OR NOT IS_DIRECTORY "${d}")
      continue()
    endif()
    file(GLOB_RECURSE left LIST_DIRECTORIES false "${d}/*")
    if(NOT left)
      message(STATUS "Removing ${d}")
      file(REMOVE_RECURSE "${d}")
    endif()
  endforeach()
  return()
endif()

set(TAVREL_DESKTOP_ID io.github.tavrel.Tavrel)
set(TAVREL_DESKTOP_SRC ${CMAKE_SOURCE_DIR}/desktop)
set(TAVREL_DESKTOP_BUILD ${CMAKE_BINARY_DIR}/desktop)

# The archive types the file managers' "Expand here" actions are offered
# for, written once, here: both actions are made from this list. They run
# `tavrel --quit-when-done --expand`, which tells the kind from the data, so
# every name of these types expands. The desktop entry claims none of them:
# opening a file with the program starts no job of its own accord.
# tests/packaging expands an archive of every type here (and of every type
# derived from one) under each of its globs, through the actions' own Exec
# line: a type is listed only once an archive of it can be made for that
# check (no free tool writes RAR, so application/vnd.rar is left out).
set(TAVREL_EXPAND_MIME_TYPES
    application/zip
    application/x-tar
    application/x-compressed-tar
    application/x-bzip-compressed-tar
    application/x-xz-compressed-tar
    application/x-lzma-compressed-tar
    application/x-lzip-compressed-tar
    application/x-zstd-compressed-tar
    application/x-lz4-compressed-tar
    application/x-tarz
    application/x-7z-compressed
    application/x-cpio
    application/x-cd-image)
# As a desktop entry writes a list: each type followed by ";".
set(TAVREL_MIME_TYPES "${TAVREL_EXPAND_MIME_TYPES};")
configure_file(${TAVREL_DESKTOP_SRC}/kde/tavrel-expand.desktop.in
               ${TAVREL_DESKTOP_BUILD}/kde/tavrel-expand.desktop @ONLY)
configure_file(${TAVREL_DESKTOP_SRC}/nemo/tavrel-expand.nemo_action.in
               ${TAVREL_DESKTOP_BUILD}/nemo/tavrel-expand.nemo_action @ONLY)

# The icon is also copied into the build tree, beside the help book, so that
# the program shows it when run from there.
configure_file(${TAVREL_DESKTOP_SRC}/icons/tavrel.svg
               ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/tavrel.svg
               COPYONLY)

# Debian ships man pages compressed, reproducibly (-n: no name, no time).
find_program(TAVREL_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${TAVREL_DESKTOP_BUILD}/tavrel.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${TAVREL_DESKTOP_SRC}/tavrel.1 ${TAVREL_DESKTOP_BUILD}/tavrel.1
  COMMAND ${TAVREL_GZIP} -9 -n -f ${TAVREL_DESKTOP_BUILD}/tavrel.1
  DEPENDS ${TAVREL_DESKTOP_SRC}/tavrel.1
  VERBATIM)
add_custom_target(tavrel_manpage ALL DEPENDS ${TAVREL_DESKTOP_BUILD}/tavrel.1.gz)

# The package's changelog, compressed the same way.
add_custom_command(
  OUTPUT ${TAVREL_DESKTOP_BUILD}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${TAVREL_DESKTOP_SRC}/debian/changelog
          ${TAVREL_DESKTOP_BUILD}/changelog.Debian
  COMMAND ${TAVREL_GZIP} -9 -n -f ${TAVREL_DESKTOP_BUILD}/changelog.Debian
  DEPENDS ${TAVREL_DESKTOP_SRC}/debian/changelog
  VERBATIM)
add_custom_target(tavrel_changelog ALL DEPENDS ${TAVREL_DESKTOP_BUILD}/changelog.Debian.gz)

install(FILES ${TAVREL_DESKTOP_SRC}/${TAVREL_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TAVREL_DESKTOP_SRC}/${TAVREL_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TAVREL_DESKTOP_SRC}/icons/tavrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${TAVREL_DESKTOP_SRC}/icons/tavrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tavrel.png)
endforeach()
install(FILES ${TAVREL_DESKTOP_BUILD}/tavrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TAVREL_DESKTOP_SRC}/kde/tavrel-compress.desktop
              ${TAVREL_DESKTOP_BUILD}/kde/tavrel-expand.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
file(GLOB nemo_actions ${TAVREL_DESKTOP_SRC}/nemo/*.nemo_action)
install(FILES ${nemo_actions} ${TAVREL_DESKTOP_BUILD}/nemo/tavrel-expand.nemo_action
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
install(FILES ${TAVREL_DESKTOP_SRC}/debian/copyright ${TAVREL_DESKTOP_BUILD}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrel)
install(FILES ${TAVREL_DESKTOP_SRC}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavrel)

if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing the files the last install wrote"
    VERBATIM)
endif()

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision, as the first entry of desktop/debian/changelog
# names it (tests/packaging compares the two).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "The Tavrel developers")
set(CPACK_PACKAGE_CONTACT "The Tavrel developers <developers@tavrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress and expand files and folders by drag and drop")
# Lines of at most 80 characters, as the package's description shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrel is a small archiving window. Every archive dropped on it is expanded
into a folder beside it; every other item is compressed beside it as Zip,
Compress (.tar.Z), Bzip2 (.tbz2) or Gzip (.tgz). Each item is a job of its own
with a progress window and a Cancel button.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tavrel.example/")
# The libraries the program and its helpers link (Qt 6, QCoro, libarchive)
# are found by dpkg-shlibdeps; the tools its shell sessions run are not
# linked, so they are named here (coreutils, findutils and dash are
# essential to every Debian system and go unnamed).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive-tools, unzip")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pigz, lbzip2, isal, zstd, xz-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
