// SPDX-License-Identifier: MIT
#pragma once

// The whole run of the program, as main() starts it: the answers without a
// display, the hand-over to a running window, the window and its event
// loop, and the end (the notifications due, the exit status).
namespace Program {
int run(int argc, char** argv);
} // namespace Program
