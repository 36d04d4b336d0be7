# SPDX-License-Identifier: MIT
# cmake -DROOT=<source folder> [-DQT_INCLUDES=<Qt6::Core's include folders, "|" between>]
#       -P CheckLayers.cmake
# Each folder's CMakeLists declares what it links, once: tavrel_layer()'s
# LIBS, PRIVATE_LIBS and PRECOMPILED kind, and any target_link_libraries()
# beside it. This check holds those declarations to the order of the layers
# below and derives from them what the folder may include. It fails, naming
# each fault, when a folder
#   - links a layer that is not below it (the same level is not below), or,
#     being of the Qt Core kind (PRECOMPILED core) or of no Qt at all, links
#     a layer of a richer kind;
#   - links a Qt module its kind does not allow: none without a kind, Qt Core
#     and Network (no GUI) for the core kind, any for the widgets kind;
#   - declares a kind richer than its layer's (below: the jobs and all they
#     stand on are of the core kind at most); it is then held to its
#     layer's kind;
#   - links a library the check cannot read (a ${variable} not set in the
#     same file, a generator expression, a tavrel_ name of no layer);
#   - includes a header of a folder it does not link, itself or through what
#     those links bring in publicly (only links the check allows count);
#   - includes a header of a Qt module that is neither of its kind (Core;
#     Core, Gui and Widgets for the widgets kind) nor one it links;
#   - includes a file relative to itself ("../x.h") outside its own folder.
# Libraries outside Qt and the layers (XCB, libarchive, ...) are allowed as
# declared.
#
# The layers, lowest first; layers of one level never link each other:
#   protocol                what the program and its tools agree on, plain C++
#   base                    Qt Core alone
#   lifecycle, net, gui     each on base alone (QCoro; Network; widgets, Svg, D-Bus)
#   appearance, jobs        the windows' looks; the jobs as flows of Qt Core
#   jobui, help, update     the jobs' windows, the help, the update check
#   app                     on top
# Each layer's kind is at most the one of kinds_at_most.
# The helper programs (tools) use the protocol, their own common folder and
# the plain, Qt-free part of lifecycle (the watchdog's checks) only, and no Qt.
cmake_policy(VERSION 3.25)

set(levels protocol base "lifecycle|net|gui" "appearance|jobs" "jobui|help|update" app)
set(tools_allowed protocol tools lifecycle/Watchdog.h tavrel_protocol tavrel_lifecycle_plain)
set(kinds_at_most protocol=plain base=core lifecycle=core net=core gui=widgets
    appearance=widgets jobs=core jobui=widgets help=widgets update=widgets app=widgets
    tools=plain)

set(layers "")
set(level 0)
foreach(l ${levels})
  string(REPLACE "|" ";" names "${l}")
  foreach(n ${names})
    set(level_${n} ${level})
    list(APPEND layers ${n})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
list(APPEND layers tools)

# The kinds, poorest first, and the Qt modules each may link and include.
set(kinds plain core widgets)
set(qt_links_plain)
set(qt_links_core Qt6::Core Qt6::Network QCoro6::Core)
set(qt_includes_plain)
set(qt_includes_core Qt6::Core)
set(qt_includes_widgets Qt6::Core Qt6::Gui Qt6::Widgets)

set(faults "")

# Declarations: every library named in target_link_libraries() and in
# tavrel_layer()'s LIBS and PRIVATE_LIBS, with whether it is passed on
# (public), and the kind of tavrel_layer()'s PRECOMPILED. A ${variable} is
# read from the set() of the same file.
set(link_public PUBLIC INTERFACE LINK_PUBLIC LINK_INTERFACE_LIBRARIES)
set(link_private PRIVATE LINK_PRIVATE)
foreach(layer ${layers})
  set(kind_${layer} plain)
  set(decl_${layer} "")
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

    string(REGEX MATCHALL "(target_link_libraries|tavrel_layer)[ \t]*\\([^)]*\\)" calls "${text}")
    foreach(call ${calls})
      string(REGEX REPLACE "^([a-z_]+)[ \t]*\\(([^)]*)\\)$" "\\1" command "${call}")
      string(REGEX REPLACE "^([a-z_]+)[ \t]*\\(([^)]*)\\)$" "\\2" inner "${call}")
      string(STRIP "${inner}" inner)
      string(REGEX REPLACE "[ \t\r\n]+" ";" words "${inner}")
      set(resolved "")
      foreach(w ${words})
        if(w MATCHES "^\\$\\{([A-Za-z_0-9]+)\\}$" AND CMAKE_MATCH_1 IN_LIST vars)
          list(APPEND resolved ${var_${CMAKE_MATCH_1}})
        else()
          list(APPEND resolved ${w})
        endif()
      endforeach()
      if(command STREQUAL "target_link_libraries")
        list(POP_FRONT resolved)
        set(taking PUBLIC)
        foreach(w ${resolved})
          if(w IN_LIST link_public)
            set(taking PUBLIC)
          elseif(w IN_LIST link_private)
            set(taking PRIVATE)
          else()
            list(APPEND decl_${layer} "${rel}|${w}|${taking}")
          endif()
        endforeach()
      else()
        set(taking "")
        foreach(w ${resolved})
          if(w MATCHES "^(NAME|PRECOMPILED|EXTRA|EXCLUDE)$")
            set(taking ${w})
          elseif(w STREQUAL "LIBS")
            set(taking PUBLIC)
          elseif(w STREQUAL "PRIVATE_LIBS")
            set(taking PRIVATE)
          elseif(taking STREQUAL "PRECOMPILED")
            if(w IN_LIST kinds AND NOT w STREQUAL "plain")
              set(kind_${layer} ${w})
              set(kind_file_${layer} ${rel})
            else()
              list(APPEND faults "${rel}: ${layer} is of no kind ${w}")
            endif()
          elseif(taking MATCHES "^(PUBLIC|PRIVATE)$")
            list(APPEND decl_${layer} "${rel}|${w}|${taking}")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
endforeach()

list(FIND kinds plain rank_plain)
list(FIND kinds core rank_core)
list(FIND kinds widgets rank_widgets)

# Kinds, each against its layer's: a layer that declares itself richer is
# judged as of its own kind in what follows.
foreach(pair ${kinds_at_most})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 layer)
  list(GET pair 1 most)
  if(rank_${kind_${layer}} GREATER rank_${most})
    list(APPEND faults "${kind_file_${layer}}: ${layer} is of the ${kind_${layer}} kind, above ${most}")
    set(kind_${layer} ${most})
  endif()
endforeach()

# Links, each against the order and the kinds. What passes is kept, by
# folder (tavrel_<folder>[_part]) or by name, for the includes below.
foreach(layer ${layers})
  set(kind ${kind_${layer}})
  set(ok_${layer} "")
  set(ok_public_${layer} "")
  foreach(d ${decl_${layer}})
    string(REPLACE "|" ";" d "${d}")
    list(GET d 0 rel)
    list(GET d 1 lib)
    list(GET d 2 scope)
    set(ok FALSE)
    set(folder "")
    # Qt's targets without a version (Qt::Widgets) are its modules too.
    set(qt_lib ${lib})
    if(lib MATCHES "^Qt::([A-Za-z]+)$")
      set(qt_lib Qt6::${CMAKE_MATCH_1})
    endif()
    if(lib MATCHES "^tavrel_([a-z]+)(_[a-z_]+)?$" AND CMAKE_MATCH_1 IN_LIST layers)
      set(folder ${CMAKE_MATCH_1})
      if(layer STREQUAL "tools")
        if(lib IN_LIST tools_allowed)
          set(ok TRUE)
        endif()
      elseif(folder STREQUAL layer)
        set(ok TRUE)
      elseif(NOT folder STREQUAL "tools" AND level_${folder} LESS level_${layer}
             AND NOT rank_${kind_${folder}} GREATER rank_${kind})
        set(ok TRUE)
      endif()
    elseif(qt_lib MATCHES "^(Qt6|QCoro6)::[A-Za-z]+$")
      if(kind STREQUAL "widgets" OR qt_lib IN_LIST qt_links_${kind})
        set(ok TRUE)
      endif()
    elseif(lib MATCHES "^[A-Za-z][A-Za-z0-9_.+-]*(::[A-Za-z0-9_.+-]+)?$"
           AND NOT lib MATCHES "^tavrel_" AND NOT lib MATCHES "[Qq][Tt][0-9]")
      # Outside Qt and the layers: as declared.
      set(ok TRUE)
    endif()
    if(NOT ok)
      list(APPEND faults "${rel}: ${layer} links ${lib}")
    elseif(folder)
      list(APPEND ok_${layer} ${folder})
      if(scope STREQUAL "PUBLIC")
        list(APPEND ok_public_${layer} ${folder})
      endif()
    else()
      list(APPEND ok_${layer} ${qt_lib})
    endif()
  endforeach()
endforeach()

# What each layer may include: itself, the folders it links and what those
# pass on publicly, and the Qt modules of its kind and of its links. The
# tools keep to their own rule.
foreach(layer ${layers})
  if(layer STREQUAL "tools")
    set(may_tools ${tools_allowed})
    continue()
  endif()
  set(may_${layer} ${layer})
  set(queue ${ok_${layer}})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST layers AND NOT item IN_LIST may_${layer})
      list(APPEND may_${layer} ${item})
      list(APPEND queue ${ok_public_${item}})
    endif()
  endwhile()
  list(APPEND may_${layer} ${qt_includes_${kind_${layer}}})
  foreach(lib ${ok_${layer}})
    if(lib MATCHES "^Qt6::")
      list(APPEND may_${layer} ${lib})
    endif()
  endforeach()
endforeach()

# Qt's module folders (QtCore, QtWidgets, ...), to tell which module a bare
# <QClass> header is of; without them only an include that names its module
# (<QtWidgets/QWidget>) is told.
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
        if(NOT top IN_LIST may_${layer} AND NOT path IN_LIST may_${layer}
           AND NOT IS_DIRECTORY ${dir}/${top})
          list(APPEND faults "${rel}: ${layer} includes ${path}")
        endif()
      endif()
    endforeach()
    # Qt's headers by their class names and by their own (<qwidget.h>).
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[Qq][^>]*>")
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
      if(module AND NOT lib IN_LIST may_${layer})
        list(APPEND faults "${rel}: ${layer} includes <${header}> of ${lib}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Across the layers:\n  ${text}")
endif()
