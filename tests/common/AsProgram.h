// SPDX-License-Identifier: MIT
#pragma once

// The test binary started once more as the program itself: its main() hands
// the run to the program's own (Program::run, what the installed program's
// main() runs) when started with kAsProgram first, after the test's settings
// for that run. The test then sees the program's real exit status, windows
// and files, with what only a test may set (the time before a notification,
// an account's home) set in the program's own process.

#include "app/Program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>
#include <optional>

inline constexpr char kAsProgram[] = "--run-as-the-program";

// Starts this binary as the program, in `dir`, with `arguments`.
void startAsProgram(QProcess& p, const QString& dir, const QStringList& arguments);

// A user at the program's screen who presses "Ok" on every alert of a job
// (the item exists already, a failure, a result made without some items).
// When TAVREL_TEST_ALERTS names a file, each alert is first noted there as
// a line "NAME: TEXT".
void pressOkOnEveryAlert();

// In main(), first: when this start is the program's, sets the tests' short
// tick (kTestTick), runs `prepare` and then the program, and gives its exit
// status.
std::optional<int> runAsProgram(int argc, char** argv, const std::function<void()>& prepare);
