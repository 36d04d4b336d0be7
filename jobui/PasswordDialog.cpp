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

namespace {
QString words(const QString& archiveName, PasswordDialog::Question question)
{
    using Q = PasswordDialog::Question;
    const QString name = FileName::display(archiveName);
    switch (question) {
    case Q::Open:
        break;
    case Q::Wrong:
        return QStringLiteral("The password was wrong. Enter the password of \u201C%1\u201D:")
            .arg(name);
    case Q::Choose:
        return QStringLiteral("Enter a password for \u201C%1\u201D:").arg(name);
    case Q::Confirm:
        return QStringLiteral("Enter the password for \u201C%1\u201D again:").arg(name);
    case Q::Mismatch:
        return QStringLiteral("The passwords differed. Enter a password for \u201C%1\u201D:")
            .arg(name);
    }
    return QStringLiteral("\u201C%1\u201D is encrypted. Enter its password:").arg(name);
}
} // namespace

PasswordDialog::PasswordDialog(const QString& archiveName, bool wrong)
    : PasswordDialog(archiveName, wrong ? Question::Wrong : Question::Open)
{
}

PasswordDialog::PasswordDialog(const QString& archiveName, Question question)
{
    setObjectName(QStringLiteral("passwordAlert"));
    setWindowTitle(QStringLiteral("Tavrel"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    QString shown = words(archiveName, question);
    // The text names the field below it (its buddy), and a label with a
    // buddy reads "&" as the mark of a mnemonic, even in plain text: each
    // one is doubled so that the name is shown, and read out, as it is.
    text = new QLabel(shown.replace(QLatin1Char('&'), QStringLiteral("&&")), this);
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

QCoro::Task<std::optional<QString>> PasswordDialog::askNew(Asker ask)
{
    // The password is typed blind: asked twice, so that a slip of a finger
    // does not lock the archive away from its owner.
    Question question = Question::Choose;
    for (;;) {
        std::optional<QString> first = co_await ask(question);
        if (!first)
            co_return std::nullopt;
        if (first->isEmpty())
            continue;
        std::optional<QString> again = co_await ask(Question::Confirm);
        const bool same = again && *again == *first;
        if (again)
            again->fill(QChar(0));
        if (same)
            co_return first;
        first->fill(QChar(0));
        if (!again)
            co_return std::nullopt;
        question = Question::Mismatch;
    }
}
