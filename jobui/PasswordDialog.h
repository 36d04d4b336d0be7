// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <functional>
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

    // Shows the dialog in the middle of the screen, modal, for the user to
    // answer.
    void present();
    // The password typed, when `result` (the dialog's) accepted it; the
    // field is overwritten and emptied either way.
    std::optional<QString> takeAnswer(int result);

    // Asks one question of a dialog shown by whoever awaits its answer;
    // resumes with the password typed, or nothing when it was refused.
    using Asker = std::function<QCoro::Task<std::optional<QString>>(Question)>;
    // Asks for a new password through `ask` twice, until the two agree and
    // are not empty; nothing when the user cancelled.
    static QCoro::Task<std::optional<QString>> askNew(Asker ask);

private:
    // Overwrites what the field holds before it lets it go.
    void clearField();
};
