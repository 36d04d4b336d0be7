# SPDX-License-Identifier: MIT
# untar's sources, for every build of it: the program, the tests' build
# with the address sanitizer, and the fuzz target of its whole reading.
set(TAVREL_UNTAR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipParallel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipSource.cpp)
