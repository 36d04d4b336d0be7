// SPDX-License-Identifier: MIT
// The switch that keeps the program off its update server: the build option
// and the tavrel.conf found in the user's and the system's configuration
// folders.

#include "update/UpdateSwitch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class tst_UpdateSwitch : public QObject
{
    Q_OBJECT

private slots:
    void theFirstFileThatSaysDecides_data();
    void theFirstFileThatSaysDecides();

private:
    static void write(const QString& path, const QByteArray& text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(text), text.size());
    }
};

// A null text writes no file; "<pipe>" makes a named pipe of that name.
void tst_UpdateSwitch::theFirstFileThatSaysDecides_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<bool>("enabled");

    const QByteArray none;
    QTest::newRow("without a file the check is on") << none << none << true;
    QTest::newRow("the user's file turns it off")
        << QByteArray("UpdateCheck=false\n") << none << false;
    QTest::newRow("a file in a system folder turns it off")
        << none << QByteArray("UpdateCheck=false\n") << false;
    QTest::newRow("the user's file comes before the system's")
        << QByteArray("UpdateCheck=true\n") << QByteArray("UpdateCheck=false\n") << true;
    QTest::newRow("a user's file without the key leaves it to the system's")
        << QByteArray("# mine\nOther=1\n") << QByteArray("UpdateCheck=off\n") << false;
    QTest::newRow("a group line, letter case, blanks and CR LF are read")
        << QByteArray("[Tavrel]\r\n  updatecheck = No \r\n") << none << false;
    QTest::newRow("the last clear line of a file holds")
        << QByteArray("UpdateCheck=0\nUpdateCheck=maybe\nUpdateCheck=1\n")
        << QByteArray("UpdateCheck=false\n") << true;
    QTest::newRow("a value that means nothing is passed over")
        << QByteArray("UpdateCheck=maybe\n") << QByteArray("UpdateCheck=no\n") << false;
    QTest::newRow("a setting beyond the read bound is not seen")
        << QByteArray("#" + QByteArray(UpdateSwitch::maxFileBytes, 'x') + "\nUpdateCheck=false\n")
        << none << true;
    QTest::newRow("a named pipe in the user's folder is passed over, not waited on")
        << QByteArray("<pipe>") << QByteArray("UpdateCheck=false\n") << false;
}

void tst_UpdateSwitch::theFirstFileThatSaysDecides()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(bool, enabled);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString userDir = root.filePath(QStringLiteral("home/.config"));
    const QString emptyDir = root.filePath(QStringLiteral("etc/empty"));
    const QString systemDir = root.filePath(QStringLiteral("etc/xdg"));
    QVERIFY(QDir().mkpath(userDir) && QDir().mkpath(emptyDir) && QDir().mkpath(systemDir));
    const QString userFile = userDir + QStringLiteral("/tavrel.conf");
    if (user == "<pipe>")
        QCOMPARE(::mkfifo(QFile::encodeName(userFile).constData(), 0600), 0);
    else if (!user.isNull())
        write(userFile, user);
    if (!system.isNull())
        write(systemDir + QStringLiteral("/tavrel.conf"), system);

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userDir));
    // The system's file stands in the second folder: every folder is looked in.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(emptyDir + QLatin1Char(':') + systemDir));
    // A build without the check never turns it on, whatever the files say.
    QCOMPARE(UpdateSwitch::enabled(), enabled && UpdateSwitch::builtIn());
}

QTEST_GUILESS_MAIN(tst_UpdateSwitch)

#include "tst_updateswitch.moc"
