// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A home of the test run's own, made in main() before the application
// object (Qt and the program read these once): HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_STATE_HOME point into a temporary folder that is
// removed at the end. `desktop` makes the Desktop folder, whose owner the
// program takes for the account.
class PrivateHome
{
public:
    explicit PrivateHome(bool desktop = true, const QString& dataName = QStringLiteral("data"));

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // XDG_RUNTIME_DIR in this home, private as the program wants it; false
    // when it could not be made.
    bool makeRuntime() const;

private:
    QTemporaryDir m_dir;
};
