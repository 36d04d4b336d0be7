// SPDX-License-Identifier: MIT
// What the command line handed to Qt asks for, and what is left for the
// program: the user's choice of platform stands, X is asked for where the
// session offers it, and no item is taken for a platform option.

#include "app/PlatformArguments.h"

#include <QTest>

#include <vector>

class TestPlatformArguments : public QObject
{
    Q_OBJECT

private slots:
    void platformAndProgramArguments_data()
    {
        QTest::addColumn<QByteArray>("environment"); // QT_QPA_PLATFORM; null: unset
        QTest::addColumn<QByteArray>("display");     // DISPLAY; null: unset
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("program");
        const QByteArray none;
        QTest::newRow("X offered, nothing chosen: xcb, Wayland behind it")
            << none << QByteArray(":1") << QList<QByteArray>{"a b"} << QByteArray("xcb;wayland")
            << QStringList{"a b"};
        QTest::newRow("no X: Qt chooses")
            << none << none << QList<QByteArray>{"a"} << QByteArray() << QStringList{"a"};
        QTest::newRow("an empty DISPLAY offers no X")
            << none << QByteArray("") << QList<QByteArray>{} << QByteArray() << QStringList{};
        QTest::newRow("QT_QPA_PLATFORM stands: Qt reads it")
            << QByteArray("wayland") << QByteArray(":1") << QList<QByteArray>{} << QByteArray()
            << QStringList{};
        QTest::newRow("an empty QT_QPA_PLATFORM is no choice")
            << QByteArray("") << QByteArray(":1") << QList<QByteArray>{}
            << QByteArray("xcb;wayland") << QStringList{};
        QTest::newRow("-platform NAME, the last one counting")
            << QByteArray("xcb") << QByteArray(":1")
            << QList<QByteArray>{"-platform", "offscreen", "x", "-platform", "wayland"}
            << QByteArray("wayland") << QStringList{"x"};
        QTest::newRow("--platform=NAME is read and taken out")
            << none << QByteArray(":1")
            << QList<QByteArray>{"--platform=wayland", "--quit-when-done"} << QByteArray("wayland")
            << QStringList{"--quit-when-done"};
        QTest::newRow("-platform=NAME is read and taken out")
            << none << none << QList<QByteArray>{"-platform=wayland-egl"}
            << QByteArray("wayland-egl") << QStringList{};
        QTest::newRow("after -- a name like the option is an item")
            << none << QByteArray(":1") << QList<QByteArray>{"--", "-platform=wayland"}
            << QByteArray("xcb;wayland") << QStringList{"--", "-platform=wayland"};
        QTest::newRow("-platform with nothing after it is dropped and chooses nothing")
            << none << QByteArray(":1") << QList<QByteArray>{"a", "-platform"}
            << QByteArray("xcb;wayland") << QStringList{"a"};
    }
    void platformAndProgramArguments()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, display);
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, program);
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("QT_QPA_PLATFORM", environment);
        set("DISPLAY", display);

        QList<QByteArray> words = QList<QByteArray>{"tavrel"} + arguments;
        std::vector<char*> argv;
        for (QByteArray& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        PlatformArguments given(int(words.size()), argv.data());

        QCOMPARE(given.platform(), platform);
        QCOMPARE(given.programArguments(), QStringList{"tavrel"} + program);
        // What Qt gets: the program's words, then the platform asked for.
        QStringList handed;
        for (int i = 0; i < given.argc(); ++i)
            handed << QString::fromUtf8(given.argv()[i]);
        QCOMPARE(given.argv()[given.argc()], nullptr);
        QStringList expected = QStringList{"tavrel"} + program;
        if (!platform.isEmpty())
            expected << QStringLiteral("-platform") << QString::fromUtf8(platform);
        QCOMPARE(handed, expected);
    }
};

QTEST_GUILESS_MAIN(TestPlatformArguments)
#include "tst_platformarguments.moc"
