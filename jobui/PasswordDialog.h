// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

// Asks for the password of an encrypted archive: its name and a line of
// explanation as plain text, a masked field, "Cancel" and "OK" (the default
// button, so Enter accepts).
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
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

private:
    // Overwrites what the field holds before it lets it go.
    void clearField();
};
