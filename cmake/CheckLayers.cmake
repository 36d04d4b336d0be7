# SPDX-License-Identifier: MIT
# cmake -DROOT=<source folder> [-DQT_INCLUDES=<Qt6::Core's include folders, "|" between>]
#       -P CheckLayers.cmake
# Fails, naming each fault, when a folder includes a header of a folder above
# it, when an include written relative to a file ("../x.h") leaves the
# file's folder, when a folder held to Qt Core includes a header of Qt's
# widgets or GUI, or when a folder's CMakeLists links a library the layers do
# not allow it.
#
# The layers, lowest first:
#   protocol                what the program and its tools agree on, plain C++
#   base                    Qt Core alone
#   lifecycle, net, gui     each on base alone (QCoro; Network; widgets, Svg, D-Bus, QCoro)
#   appearance              on those
#   jobs                    on lifecycle, Qt Core alone: no widget, no gui
#   jobui                   the jobs' windows, on jobs and gui
#   help, update            on appearance
#   app                     on top
# The helper programs (tools) use the protocol, their own common folder and
# the plain, Qt-free part of lifecycle (the watchdog's checks) only.
cmake_policy(VERSION 3.25)

set(layers protocol base lifecycle net gui appearance jobs jobui help update app tools)

# Folders a layer may include from (or single headers, as folder/file) and
# link (libraries tavrel_<folder>[_part], or a single library by name).
set(allowed_protocol   protocol)
set(allowed_base       protocol base)
set(allowed_lifecycle  protocol base lifecycle)
set(allowed_net        protocol base net)
set(allowed_gui        protocol base gui)
set(allowed_appearance protocol base lifecycle net gui appearance)
set(allowed_jobs       protocol base lifecycle net jobs)
set(allowed_jobui      protocol base lifecycle net gui jobs jobui)
set(allowed_help       protocol base lifecycle net gui appearance help)
set(allowed_update     protocol base lifecycle net gui appearance update)
set(allowed_app        protocol base lifecycle net gui appearance jobs jobui help update app)
set(allowed_tools      protocol tools lifecycle/Watchdog.h tavrel_lifecycle_plain)

# Outside libraries a layer may link.
set(qt_widgets Qt6::Core Qt6::Gui Qt6::Widgets)
set(outside_protocol)
set(outside_base       Qt6::Core)
set(outside_lifecycle  Qt6::Core QCoro6::Core)
set(outside_net        Qt6::Core Qt6::Network)
set(outside_gui        ${qt_widgets} Qt6::Svg Qt6::DBus QCoro6::Core)
set(outside_appearance ${qt_widgets} PkgConfig::XCB QCoro6::Core)
set(outside_jobs       Qt6::Core QCoro6::Core)
set(outside_jobui      ${qt_widgets} QCoro6::Core)
set(outside_help       ${qt_widgets} QCoro6::Core)
set(outside_update     ${qt_widgets} Qt6::Network QCoro6::Core)
set(outside_app        ${qt_widgets} PkgConfig::XCB Qt6::Network Qt6::DBus QCoro6::Core)
set(outside_tools      LibArchive::LibArchive ZLIB::ZLIB Threads::Threads PkgConfig::NETTLE)

set(faults "")

# Qt's module folders (QtCore, QtWidgets, ...), to tell which module a bare
# <QClass> header is of; without them only an include that names its module
# (<QtWidgets/QWidget>) is told. A layer includes the headers of the Qt
# modules it may link, and no other.
set(qt_headers "")
string(REPLACE "|" ";" qt_includes "${QT_INCLUDES}")
foreach(d ${qt_includes})
  if(IS_DIRECTORY ${d}/QtCore)
    set(qt_headers ${d})
  endif()
endforeach()
set(qt_modules "")
if(qt_headers)
  file(GLOB module_dirs LIST_DIRECTORIES true RELATIVE ${qt_headers} ${qt_headers}/Qt*)
  foreach(m ${module_dirs})
    if(IS_DIRECTORY ${qt_headers}/${m})
      list(APPEND qt_modules ${m})
    endif()
  endforeach()
endif()

# Includes. A quoted include is either relative to the including file, and
# then stays inside the file's folder, or names a folder of the source root.
foreach(layer ${layers})
  file(GLOB_RECURSE files ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.h)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${ROOT} ${f})
    get_filename_component(dir ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" path "${line}")
      if(path MATCHES "(^|/)\\.\\.?(/|$)")
        get_filename_component(target ${path} ABSOLUTE BASE_DIR ${dir})
        string(FIND "${target}" "${dir}/" at)
        if(NOT at EQUAL 0)
          list(APPEND faults "${rel}: includes \"${path}\", leaving its folder")
        endif()
      elseif(path MATCHES "^([^/]+)/")
        set(top ${CMAKE_MATCH_1})
        if(NOT top IN_LIST allowed_${layer} AND NOT path IN_LIST allowed_${layer}
           AND NOT IS_DIRECTORY ${dir}/${top})
          list(APPEND faults "${rel}: ${layer} includes ${path}")
        endif()
      endif()
    endforeach()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<Q[^>]*>")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
      set(module "")
      if(header MATCHES "^(Qt[A-Za-z]+)/")
        set(module ${CMAKE_MATCH_1})
      elseif(header IN_LIST qt_modules)
        set(module ${header})
      else()
        foreach(m ${qt_modules})
          if(EXISTS ${qt_headers}/${m}/${header})
            set(module ${m})
            break()
          endif()
        endforeach()
      endif()
      string(REGEX REPLACE "^Qt" "Qt6::" lib "${module}")
      if(module AND NOT lib IN_LIST outside_${layer})
        list(APPEND faults "${rel}: ${layer} includes <${header}> of ${lib}")
      endif()
    endforeach()
  endforeach()
endforeach()

# Links: every library named in target_link_libraries() and in
# tavrel_layer()'s LIBS and PRIVATE_LIBS. A ${variable} is read from the
# set() of the same file; one the check cannot read is a fault, so that no
# link goes unchecked.
set(link_keywords PUBLIC PRIVATE INTERFACE LINK_PUBLIC LINK_PRIVATE LINK_INTERFACE_LIBRARIES)
foreach(layer ${layers})
  file(GLOB_RECURSE lists ${ROOT}/${layer}/CMakeLists.txt)
  foreach(f ${lists})
    file(RELATIVE_PATH rel ${ROOT} ${f})
    file(READ ${f} text)
    string(REPLACE ";" " " text "${text}")
    string(REGEX REPLACE "#[^\n]*" "" text "${text}")

    # Variables set in the file, by name.
    set(vars "")
    string(REGEX MATCHALL "(^|[^A-Za-z_])set[ \t]*\\([^)]*\\)" sets "${text}")
    foreach(call ${sets})
      string(REGEX REPLACE ".*set[ \t]*\\(([^)]*)\\)" "\\1" inner "${call}")
      string(STRIP "${inner}" inner)
      string(REGEX REPLACE "[ \t\r\n]+" ";" words "${inner}")
      list(POP_FRONT words name)
      list(FIND words CACHE cache)
      if(cache GREATER -1)
        list(SUBLIST words 0 ${cache} words)
      endif()
      set(var_${name} ${words})
      list(APPEND vars ${name})
    endforeach()

    set(linked "")
    string(REGEX MATCHALL "(target_link_libraries|tavrel_layer)[ \t]*\\([^)]*\\)" calls "${text}")
    foreach(call ${calls})
      string(REGEX REPLACE "^([a-z_]+)[ \t]*\\(([^)]*)\\)$" "\\1" command "${call}")
      string(REGEX REPLACE "^([a-z_]+)[ \t]*\\(([^)]*)\\)$" "\\2" inner "${call}")
      string(STRIP "${inner}" inner)
      string(REGEX REPLACE "[ \t\r\n]+" ";" words "${inner}")
      if(command STREQUAL "target_link_libraries")
        list(POP_FRONT words)
        list(APPEND linked ${words})
      else()
        set(taking FALSE)
        foreach(w ${words})
          if(w MATCHES "^(NAME|PRECOMPILED|EXTRA|EXCLUDE)$")
            set(taking FALSE)
          elseif(w MATCHES "^(LIBS|PRIVATE_LIBS)$")
            set(taking TRUE)
          elseif(taking)
            list(APPEND linked ${w})
          endif()
        endforeach()
      endif()
    endforeach()

    set(resolved "")
    foreach(w ${linked})
      if(w MATCHES "^\\$\\{([A-Za-z_0-9]+)\\}$" AND CMAKE_MATCH_1 IN_LIST vars)
        list(APPEND resolved ${var_${CMAKE_MATCH_1}})
      else()
        list(APPEND resolved ${w})
      endif()
    endforeach()

    foreach(lib ${resolved})
      if(lib IN_LIST link_keywords)
        continue()
      endif()
      set(ok FALSE)
      if(lib IN_LIST allowed_${layer} OR lib IN_LIST outside_${layer})
        set(ok TRUE)
      elseif(lib MATCHES "^tavrel_([a-z]+)(_[a-z_]+)?$" AND CMAKE_MATCH_1 IN_LIST layers)
        if(CMAKE_MATCH_1 IN_LIST allowed_${layer})
          set(ok TRUE)
        endif()
      endif()
      if(NOT ok)
        list(APPEND faults "${rel}: ${layer} links ${lib}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Across the layers:\n  ${text}")
endif()
