// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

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

    // Shows a dialog for `archiveName` and resumes with the password typed,
    // or nothing when the user cancelled (or the dialog went away).
    static QCoro::Task<std::optional<QString>> ask(QString archiveName, bool wrong);

private:
    // Overwrites what the field holds before it lets it go.
    void clearField();
};
