# SPDX-License-Identifier: MIT
# cmake -DROOT=<source folder> -P CheckLayers.cmake
# Fails when a folder includes a header of a folder above it. The layers,
# lowest first: framework; appearance and jobs on framework; help and update
# on appearance; app on top. The helper programs use only framework's plain
# POSIX parts and their own common folder.
cmake_policy(VERSION 3.25)
set(allowed_framework  framework)
set(allowed_appearance framework appearance)
set(allowed_jobs       framework jobs)
set(allowed_help       framework appearance help)
set(allowed_update     framework appearance update)
set(allowed_app        framework appearance jobs help update app)
set(allowed_tools      framework tools)

set(faults "")
foreach(layer framework appearance jobs help update app tools)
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
