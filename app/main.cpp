// SPDX-License-Identifier: MIT
#include "app/Program.h"

// Leaves making the application object to Program::run, which reads the command line first.
int main(int argc, char** argv)
{
    return Program::run(argc, argv);
}
