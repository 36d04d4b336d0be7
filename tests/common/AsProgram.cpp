// SPDX-License-Identifier: MIT
#include "common/AsProgram.h"

#include "app/Program.h"
#include "common/JobsDone.h"
#include "jobs/Job.h"

#include <QFile>
#include <QLabel>

void startAsProgram(QProcess& p, const QString& dir, const QStringList& arguments)
{
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            QStringList{QString::fromLatin1(kAsProgram)} + arguments);
}

void pressOkOnEveryAlert()
{
    qAddPreRoutine([] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                const QString name = w->objectName();
                if (!w->isVisible() ||
                    (name != QLatin1String("Window1") && name != QLatin1String("Window2") &&
                     name != QLatin1String("jobAlert")))
                    continue;
                if (const QString notePath = qEnvironmentVariable("TAVREL_TEST_ALERTS");
                    !notePath.isEmpty()) {
                    QStringList texts;
                    for (const QLabel* label : w->findChildren<QLabel*>())
                        texts << label->text();
                    QFile note(notePath);
                    if (note.open(QIODevice::Append))
                        note.write(
                            (name + QStringLiteral(": ") + texts.join(QLatin1Char(' '))).toUtf8() +
                            '\n');
                }
                if (QPushButton* ok = w->findChild<QPushButton*>())
                    ok->click();
            }
        });
        timer->start(50);
    });
}

std::optional<int> runAsProgram(int argc, char** argv, const std::function<void()>& prepare)
{
    if (argc < 2 || std::strcmp(argv[1], kAsProgram) != 0)
        return std::nullopt;
    Job::setTickForTesting(kTestTick);
    prepare();
    argv[1] = argv[0];
    return Program::run(argc - 1, argv + 1);
}
