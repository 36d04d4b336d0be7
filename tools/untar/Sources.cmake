# SPDX-License-Identifier: MIT
# untar's sources, for both builds of it: the program and the fuzz target
# of its whole reading.
set(TAVREL_UNTAR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipParallel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipSource.cpp)
