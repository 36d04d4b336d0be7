// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;

// Asks for the password of an encrypted archive, or for the password of an
// archive to be made: its name and a line of explanation as plain text, a
// masked field, "Cancel" and "OK" (the default button, so Enter accepts).
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Question {
        Open,     // the password of an encrypted archive
        Wrong,    // the same, after a wrong one
        Choose,   // a password for an archive to be made
        Confirm,  // that password again
        Mismatch, // a password to be made, after two that differed
    };
    PasswordDialog(const QString& archiveName, Question question);
    // `wrong`: the password given before did not open the archive.
    PasswordDialog(const QString& archiveName, bool wrong);
    ~PasswordDialog() override;

    QLabel* text = nullptr;
    QLineEdit* field = nullptr;

    // Shows a dialog for `archiveName` and resumes with the password typed,
    // or nothing when the user cancelled (or the dialog went away).
    static QCoro::Task<std::optional<QString>> ask(QString archiveName, bool wrong);
    static QCoro::Task<std::optional<QString>> ask(QString archiveName, Question question);
    // Asks for a new password for `archiveName` twice, until the two agree
    // and are not empty; nothing when the user cancelled.
    static QCoro::Task<std::optional<QString>> askNew(QString archiveName);

private:
    // Overwrites what the field holds before it lets it go.
    void clearField();
};
