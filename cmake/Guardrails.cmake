# SPDX-License-Identifier: MIT
# Checks the project keeps itself to: warnings as errors, a sanitizer build,
# the layering of its folders and its own formatting.

option(TAVREL_WERROR "Treat compiler warnings as errors" OFF)
option(TAVREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TAVREL_WERROR)
  # Qt's and the system's headers come in as system includes, so these hold
  # for the project's own code only.
  add_compile_options(-Werror -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
                      -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override)
endif()
if(TAVREL_SANITIZE)
  # Every report ends the run (halt_on_error in ./test); only a recoverable
  # report can be matched by tests/sanitizer.supp, hence the default
  # recovery here.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BUILD_TESTING)
  # A lower folder never includes or links a higher one; each folder's
  # declared links say what it may include.
  # Qt's include folders tell the check which module a Qt header is of.
  set(TAVREL_QT_INCLUDES "$<JOIN:$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>,|>")
  add_test(NAME layers
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} "-DQT_INCLUDES=${TAVREL_QT_INCLUDES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)

  # Every C++ file as the project's .clang-format lays it out.
  find_program(TAVREL_CLANG_FORMAT NAMES clang-format clang-format-14)
  if(TAVREL_CLANG_FORMAT)
    add_test(NAME format
      COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${TAVREL_CLANG_FORMAT}
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckFormat.cmake)
    set_tests_properties(format PROPERTIES COST 25)
  else()
    message(WARNING "clang-format missing: the formatting check is not run")
  endif()
endif()
