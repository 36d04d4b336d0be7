# SPDX-License-Identifier: MIT
# cmake -DROOT=<source folder> -DCLANG_FORMAT=<program> -P CheckFormat.cmake
# Fails, naming the files, when a C++ file differs from what .clang-format
# makes of it.
cmake_policy(VERSION 3.25)
file(GLOB_RECURSE files
  ${ROOT}/app/*.cpp ${ROOT}/app/*.h ${ROOT}/appearance/*.cpp ${ROOT}/appearance/*.h
  ${ROOT}/protocol/*.cpp ${ROOT}/protocol/*.h ${ROOT}/base/*.cpp ${ROOT}/base/*.h
  ${ROOT}/lifecycle/*.cpp ${ROOT}/lifecycle/*.h ${ROOT}/net/*.cpp ${ROOT}/net/*.h
  ${ROOT}/gui/*.cpp ${ROOT}/gui/*.h ${ROOT}/help/*.cpp ${ROOT}/help/*.h
  ${ROOT}/jobs/*.cpp ${ROOT}/jobs/*.h ${ROOT}/jobui/*.cpp ${ROOT}/jobui/*.h
  ${ROOT}/update/*.cpp ${ROOT}/update/*.h
  ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
  ${ROOT}/fuzz/*.cpp)
set(differ "")
foreach(f ${files})
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror --style=file ${f}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    list(APPEND differ ${rel})
  endif()
endforeach()
if(differ)
  list(JOIN differ "\n  " text)
  message(FATAL_ERROR "Not laid out as .clang-format says (run clang-format -i on them):\n  ${text}")
endif()
