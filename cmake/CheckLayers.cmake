# SPDX-License-Identifier: MIT
# cmake -DROOT=<source folder> -P CheckLayers.cmake
# Fails when a folder includes a header of a folder above it. The layers,
# lowest first: protocol (plain C++, what the program and its tools agree
# on); base; lifecycle, net and gui on base; appearance and jobs on
# those; help and update on appearance; app on top. The helper programs use
# only the protocol, lifecycle's plain POSIX part and their own common
# folder.
cmake_policy(VERSION 3.25)
set(allowed_protocol   protocol)
set(allowed_base       protocol base)
set(allowed_lifecycle  protocol base lifecycle)
set(allowed_net        protocol base net)
set(allowed_gui        protocol base gui)
set(allowed_appearance protocol base lifecycle net gui appearance)
set(allowed_jobs       protocol base lifecycle net gui jobs)
set(allowed_help       protocol base lifecycle net gui appearance help)
set(allowed_update     protocol base lifecycle net gui appearance update)
set(allowed_app        protocol base lifecycle net gui appearance jobs help update app)
set(allowed_tools      protocol lifecycle tools)

set(faults "")
foreach(layer protocol base lifecycle net gui appearance jobs help update app tools)
  file(GLOB_RECURSE files ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.h)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([A-Za-z_]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST allowed_${layer})
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND faults "${rel}: ${layer} includes ${target}/")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes across the layers:\n${text}")
endif()
