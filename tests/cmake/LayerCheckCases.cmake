# SPDX-License-Identifier: MIT
# cmake -DCHECK=<CheckLayers.cmake> -DFIXTURES=<folder of trees> [-DQT_INCLUDES=...]
#       -P LayerCheckCases.cmake
# Runs the layers check on each tree and compares the faults it names with
# the ones the tree holds, exactly: a fault missed and a fault made up fail
# alike.
cmake_policy(VERSION 3.25)

set(case_clean "")
set(case_relative_include
  [[lifecycle/Run.cpp: includes "../base/Name.h", leaving its folder]]
  [[tools/ditto/main.cpp: includes "../common/Child.h", leaving its folder]])
set(case_forbidden_link
  "base/CMakeLists.txt: base links Qt6::Widgets"
  "lifecycle/CMakeLists.txt: lifecycle links tavrel_gui"
  "jobs/CMakeLists.txt: jobs links tavrel_app"
  "tools/watchdog/CMakeLists.txt: tools links tavrel_lifecycle"
  # A folder of no kind is plain C++: no Qt, no layer of Qt.
  "net/CMakeLists.txt: net links tavrel_base"
  "net/CMakeLists.txt: net links Qt6::Core"
  [[net/CMakeLists.txt: net links ${NET_EXTRA_LIBS}]])
# The jobs are held to Qt Core: their windows are in jobui, above them.
set(case_widgets_in_jobs
  "jobs/Job.cpp: jobs includes gui/Controls.h"
  "jobs/Job.cpp: jobs includes jobui/JobWindows.h"
  "jobs/Job.cpp: jobs includes <QGuiApplication> of Qt6::Gui"
  "jobs/Job.cpp: jobs includes <QWidget> of Qt6::Widgets"
  "jobs/Job.cpp: jobs includes <QtWidgets/QLabel> of Qt6::Widgets"
  # Qt's own lower-case names of its headers, and its targets without a
  # version, are of their modules all the same.
  "jobs/Job.cpp: jobs includes <qwidget.h> of Qt6::Widgets"
  "jobs/CMakeLists.txt: jobs links Qt::Gui"
  "jobs/CMakeLists.txt: jobs links Qt6::Widgets"
  "jobs/CMakeLists.txt: jobs links tavrel_gui"
  "jobs/CMakeLists.txt: jobs links tavrel_jobui")
# Nor does declaring them of the widgets kind let widgets in: they are
# judged as of the core kind.
set(case_jobs_declared_widgets
  "jobs/CMakeLists.txt: jobs is of the widgets kind, above core"
  "jobs/CMakeLists.txt: jobs links Qt6::Widgets"
  "jobs/Job.cpp: jobs includes <QWidget> of Qt6::Widgets")

# A declaration cannot open a link the order forbids, nor so let in an
# include of that folder.
set(case_declared_upward
  "base/CMakeLists.txt: base links tavrel_jobs"
  "base/Name.cpp: base includes jobs/Job.h"
  "gui/CMakeLists.txt: gui links tavrel_appearance"
  "gui/Controls.cpp: gui includes appearance/Modal.h"
  "jobs/CMakeLists.txt: jobs links tavrel_jobui"
  "jobs/Job.cpp: jobs includes jobui/JobWindows.h"
  "lifecycle/CMakeLists.txt: lifecycle links tavrel_net"
  "lifecycle/Run.cpp: lifecycle includes net/Http.h")

set(wrong "")
foreach(tree clean relative_include forbidden_link widgets_in_jobs jobs_declared_widgets
             declared_upward)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURES}/${tree} "-DQT_INCLUDES=${QT_INCLUDES}"
                          -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  # Each fault stands on a line of its own, indented under the heading.
  string(REGEX MATCHALL "\n    [^\n]+" lines "${err}")
  set(named "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    list(APPEND named "${line}")
  endforeach()
  set(expected ${case_${tree}})
  list(SORT named)
  list(SORT expected)
  if(expected)
    set(want_fail TRUE)
  else()
    set(want_fail FALSE)
  endif()
  if(want_fail AND rc EQUAL 0)
    list(APPEND wrong "${tree}: passed, but should fail")
  elseif(NOT want_fail AND NOT rc EQUAL 0)
    list(APPEND wrong "${tree}: failed, but should pass:\n${err}")
  elseif(NOT "${named}" STREQUAL "${expected}")
    list(JOIN named "\n    " got)
    list(JOIN expected "\n    " want)
    list(APPEND wrong "${tree}: named\n    ${got}\n  instead of\n    ${want}")
  else()
    message(STATUS "${tree}: ${rc}, as expected")
  endif()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "The layers check went wrong:\n  ${text}")
endif()
