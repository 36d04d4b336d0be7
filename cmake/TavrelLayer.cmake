# SPDX-License-Identifier: MIT
# tavrel_layer(NAME name LIBS ...): one static library per source folder, made
# of every .cpp/.h in that folder, so adding a class needs no build edit.
function(tavrel_layer)
  cmake_parse_arguments(L "" "NAME" "LIBS;EXTRA" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${L_NAME} STATIC ${srcs} ${L_EXTRA})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
endfunction()
