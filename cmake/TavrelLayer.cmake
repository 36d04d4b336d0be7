# SPDX-License-Identifier: MIT
# tavrel_layer(NAME name [LIBS ...] [PRIVATE_LIBS ...] [EXTRA ...] [EXCLUDE file ...]):
# one static library per source folder, made of every .cpp/.h in that folder
# but the EXCLUDEd ones, so adding a class needs no build edit. LIBS are what
# its headers need too (public), PRIVATE_LIBS what only its sources need.
# cmake/CheckLayers.cmake reads both lists.
function(tavrel_layer)
  cmake_parse_arguments(L "" "NAME" "LIBS;PRIVATE_LIBS;EXTRA;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${L_NAME} STATIC ${srcs} ${L_EXTRA})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()
