// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Hands a password to a tool (untar, ditto) through a named pipe in the
// program's private folder, never on a command line, in the environment or
// in a file: written before the tool starts, and kept open by us until the
// tool has ended, so that the tool's opening never waits and the password
// stays in the pipe until it is read.
class PasswordPipe
{
public:
    PasswordPipe() = default;
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;
    ~PasswordPipe() { drop(); }

    // Puts `password` in a new pipe (any earlier one is dropped) and clears
    // it; empty, or why it could not.
    QString offer(QString& password);
    // Closes our end and removes the pipe.
    void drop();
    // The pipe's path while there is one.
    QString path() const { return m_path; }
    bool isEmpty() const { return m_path.isEmpty(); }

private:
    QString m_path;
    int m_fd = -1;
};
