# SPDX-License-Identifier: MIT
# Qt and standard headers most sources read, parsed once for all the layers
# of one kind: `core` for the Qt Core layers, `widgets` for the widget
# layers. A precompiled header is only used under the macros it was made
# with: each is made by a target of its own with the fewest macros of its
# kind (a layer may add macros these headers never read), and a layer whose
# macros do not fit gets a warning and compiles as without it.
set(TAVREL_PRECOMPILED_core
    <QByteArray> <QDir> <QFile> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer>
    <QUrl> <algorithm> <chrono> <functional> <memory> <optional> <string> <string_view>
    <utility> <vector>)
set(TAVREL_PRECOMPILED_widgets ${TAVREL_PRECOMPILED_core}
    <QApplication> <QGuiApplication> <QLabel> <QPushButton> <QScreen> <QWidget>
    <qcoro/qcorotask.h>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/precompiled/empty.cpp CONTENT "")
add_library(tavrel_precompiled_core OBJECT ${CMAKE_BINARY_DIR}/precompiled/empty.cpp)
target_link_libraries(tavrel_precompiled_core PRIVATE Qt6::Core)
add_library(tavrel_precompiled_widgets OBJECT ${CMAKE_BINARY_DIR}/precompiled/empty.cpp)
target_link_libraries(tavrel_precompiled_widgets PRIVATE Qt6::Widgets QCoro6::Core)
foreach(kind core widgets)
  set_target_properties(tavrel_precompiled_${kind} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(tavrel_precompiled_${kind} PRIVATE ${TAVREL_PRECOMPILED_${kind}})
endforeach()

# tavrel_reuse_headers(target from): the target's sources start from the
# headers precompiled for `from`; where they do not fit, a warning, not an
# error.
function(tavrel_reuse_headers target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
endfunction()

# tavrel_precompiled(target core|widgets): the target's sources start from
# that kind's precompiled headers.
function(tavrel_precompiled target kind)
  tavrel_reuse_headers(${target} tavrel_precompiled_${kind})
endfunction()

# tavrel_layer(NAME name [PRECOMPILED core|widgets] [LIBS ...] [PRIVATE_LIBS ...]
#              [EXTRA ...] [EXCLUDE file ...]):
# one static library per source folder, made of every .cpp/.h in that folder
# but the EXCLUDEd ones, so adding a class needs no build edit. LIBS are what
# its headers need too (public), PRIVATE_LIBS what only its sources need.
# This call is the folder's one declaration of what it links:
# cmake/CheckLayers.cmake reads both lists and the PRECOMPILED kind (core:
# held to Qt Core, no GUI), holds them to the order of the layers and lets
# the folder include only what they name.
function(tavrel_layer)
  cmake_parse_arguments(L "" "NAME;PRECOMPILED" "LIBS;PRIVATE_LIBS;EXTRA;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${L_NAME} STATIC ${srcs} ${L_EXTRA})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  if(L_PRECOMPILED)
    tavrel_precompiled(${L_NAME} ${L_PRECOMPILED})
  endif()
endfunction()
