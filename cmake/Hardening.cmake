# SPDX-License-Identifier: MIT
# The distribution's hardening flags, as dpkg-buildflags gives them with every
# hardening feature on: fortified functions, stack protector, read-only
# relocations bound at start (relro, now). The build type keeps choosing the
# optimisation and the debug information; only the hardening flags are taken.
# The sanitizer build goes without them (the sanitizers replace the fortified
# functions' checks with their own).

option(TAVREL_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)

if(TAVREL_HARDENING AND NOT TAVREL_SANITIZE)
  find_program(TAVREL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TAVREL_DPKG_BUILDFLAGS)
    set(hardening_flags)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TAVREL_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed TIMEOUT 30)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${failed}")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag IN LISTS flags)
        if(flag MATCHES "^-Wl,")
          add_link_options(${flag})
          list(APPEND hardening_flags ${flag})
        elseif(flag MATCHES "^(-D_FORTIFY_SOURCE=|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security)")
          add_compile_options(${flag})
          list(APPEND hardening_flags ${flag})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES hardening_flags)
    message(STATUS "Hardening: ${hardening_flags}")
  else()
    message(WARNING "dpkg-buildflags missing: built without the distribution's hardening flags")
  endif()
endif()
