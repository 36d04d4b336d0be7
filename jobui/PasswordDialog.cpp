// SPDX-License-Identifier: MIT
#include "jobui/PasswordDialog.h"

#include "base/FileName.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

PasswordDialog::PasswordDialog(const QString& archiveName, bool wrong)
{
    setObjectName(QStringLiteral("passwordAlert"));
    setWindowTitle(QStringLiteral("Tavrel"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    QString words = QStringLiteral("\u201C%1\u201D is encrypted. Enter its password:")
                        .arg(FileName::display(archiveName));
    if (wrong)
        words = QStringLiteral("The password was wrong. Enter the password of \u201C%1\u201D:")
                    .arg(FileName::display(archiveName));
    // The text names the field below it (its buddy), and a label with a
    // buddy reads "&" as the mark of a mnemonic, even in plain text: each
    // one is doubled so that the name is shown, and read out, as it is.
    text = new QLabel(words.replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    text->setObjectName(QStringLiteral("StaticText1"));
    // A name is shown as the text it is, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    layout->addWidget(text);

    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    // Tied to the text above, the field is named by it for a screen reader.
    text->setBuddy(field);
    layout->addWidget(field);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancel"));
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    field->setFocus();
}

PasswordDialog::~PasswordDialog()
{
    clearField();
}

void PasswordDialog::clearField()
{
    if (!field)
        return;
    // The field's own text is replaced with as many blanks before it is
    // emptied, so that its buffer does not keep the password.
    field->setText(QString(field->text().size(), QLatin1Char(' ')));
    field->clear();
}

void PasswordDialog::present()
{
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed = rect();
        placed.moveCenter(screen->availableGeometry().center());
        setGeometry(placed);
    }
    open();
    raise();
    activateWindow();
}

std::optional<QString> PasswordDialog::takeAnswer(int result)
{
    std::optional<QString> password;
    if (result == QDialog::Accepted)
        password = field->text();
    clearField();
    return password;
}
