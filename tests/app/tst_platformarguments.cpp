// SPDX-License-Identifier: MIT
// What the command line handed to Qt asks for, and what is left for the
// program: the user's choice of platform stands, X is asked for where the
// session offers it, and no item is taken for a platform option.

#include "app/PlatformArguments.h"

#include <QTest>

#include <vector>

// Runs PlatformArguments on a made-up command line and environment, one table row at a time, and
// compares its answers with the row's. The row's environment is set first, then an argv like the
// one main gets is built and handed over. Three results are checked: the platform chosen, the
// words left for the program, and the whole argv meant for Qt, whose expected form is worked out
// from the same row.
class TestPlatformArguments : public QObject
{
    Q_OBJECT

private slots:
    // A row gives the two variables and the raw words, then the three expected results. The
    // program's name stands in none of the columns; the test puts it in front itself.
    void platformAndProgramArguments_data()
    {
        QTest::addColumn<QByteArray>("environment"); // QT_QPA_PLATFORM; null: unset
        QTest::addColumn<QByteArray>("display");     // DISPLAY; null: unset
        QTest::addColumn<QList<QByteArray>>("arguments");
        // Empty means that no -platform is added for Qt, which is then left to its own choice.
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("program");
        // Qt's own words besides, handed on to Qt among the program's.
        QTest::addColumn<QStringList>("qt");
        // Default-made, so null and not merely empty: the variable gets unset. QByteArray("") in
        // the rows below sets it to an empty value instead, which is a case of its own.
        const QByteArray none;
        QTest::newRow("X offered, nothing chosen: xcb, Wayland behind it")
            << none << QByteArray(":1") << QList<QByteArray>{"a b"} << QByteArray("xcb;wayland")
            << QStringList{"a b"} << QStringList();
        QTest::newRow("no X: Qt chooses") << none << none << QList<QByteArray>{"a"} << QByteArray()
                                          << QStringList{"a"} << QStringList();
        QTest::newRow("an empty DISPLAY offers no X")
            << none << QByteArray("") << QList<QByteArray>{} << QByteArray() << QStringList{}
            << QStringList();
        QTest::newRow("QT_QPA_PLATFORM stands: Qt reads it")
            << QByteArray("wayland") << QByteArray(":1") << QList<QByteArray>{} << QByteArray()
            << QStringList{} << QStringList();
        QTest::newRow("an empty QT_QPA_PLATFORM is no choice")
            << QByteArray("") << QByteArray(":1") << QList<QByteArray>{}
            << QByteArray("xcb;wayland") << QStringList{} << QStringList();
        // The command line outranks the variable: with xcb in QT_QPA_PLATFORM and two options
        // given, wayland wins, and both pairs leave the program's words, so only x remains.
        QTest::newRow("-platform NAME, the last one counting")
            << QByteArray("xcb") << QByteArray(":1")
            << QList<QByteArray>{"-platform", "offscreen", "x", "-platform", "wayland"}
            << QByteArray("wayland") << QStringList{"x"} << QStringList();
        QTest::newRow("--platform=NAME is read and taken out")
            << none << QByteArray(":1")
            << QList<QByteArray>{"--platform=wayland", "--quit-when-done"} << QByteArray("wayland")
            << QStringList{"--quit-when-done"} << QStringList();
        // DISPLAY is unset here, so the name can come from the command line alone.
        QTest::newRow("-platform=NAME is read and taken out")
            << none << none << QList<QByteArray>{"-platform=wayland-egl"}
            << QByteArray("wayland-egl") << QStringList{} << QStringList();
        QTest::newRow("after -- a name like the option is an item")
            << none << QByteArray(":1") << QList<QByteArray>{"--", "-platform=wayland"}
            << QByteArray("xcb;wayland") << QStringList{"--", "-platform=wayland"} << QStringList();
        // With the lone word dropped, the choice falls back to what DISPLAY offers.
        QTest::newRow("-platform with nothing after it is dropped and chooses nothing")
            << none << QByteArray(":1") << QList<QByteArray>{"a", "-platform"}
            << QByteArray("xcb;wayland") << QStringList{"a"} << QStringList();
        // Qt takes these out itself once the application object is made;
        // read before that, they are no fault of the command line.
        QTest::newRow("Qt's own options and their values are Qt's")
            << none << QByteArray(":1") << QList<QByteArray>{"-style",
                                                             "fusion",
                                                             "--reverse",
                                                             "x",
                                                             "-qwindowtitle",
                                                             "T",
                                                             "-stylesheet=a.qss",
                                                             "--display",
                                                             ":2",
                                                             "--quit-when-done"}
            << QByteArray("xcb;wayland") << QStringList{"x", "--quit-when-done"}
            << QStringList{"-style",        "fusion", "--reverse",
                           "-qwindowtitle", "T",      "-stylesheet=a.qss",
                           "--display",     ":2"};
        QTest::newRow("after -- a name like Qt's option is an item")
            << none << none << QList<QByteArray>{"--", "-reverse", "-style"} << QByteArray()
            << QStringList{"--", "-reverse", "-style"} << QStringList();
        // Unlike a lone -platform, the lone -style is not dropped: it still reaches Qt, but the
        // program doesn't see it as an item.
        QTest::newRow("Qt's option that takes a value, at the end without one")
            << none << none << QList<QByteArray>{"a", "-style"} << QByteArray() << QStringList{"a"}
            << QStringList{"-style"};
    }
    void platformAndProgramArguments()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, display);
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, program);
        QFETCH(QStringList, qt);
        // Both variables are set or unset in every row, so nothing is left over from the row
        // before. This must come before PlatformArguments is made, as its results depend on them.
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("QT_QPA_PLATFORM", environment);
        set("DISPLAY", display);

        // Owns the bytes that argv points into, so it must outlive `given` and must not change
        // once the pointers are taken.
        QList<QByteArray> words = QList<QByteArray>{"tavrel"} + arguments;
        std::vector<char*> argv;
        // By reference, since a copy's buffer would be gone after each turn. The non-const data()
        // also detaches the word from the one in `arguments`, which is needed unchanged below.
        for (QByteArray& w : words)
            argv.push_back(w.data());
        // Ends the array as main's argv ends; the count passed on leaves this entry out.
        argv.push_back(nullptr);
        PlatformArguments given(int(words.size()), argv.data());

        QCOMPARE(given.platform(), platform);
        QCOMPARE(given.programArguments(), QStringList{"tavrel"} + program);
        // What Qt gets: the program's words, then the platform asked for.
        QStringList handed;
        for (int i = 0; i < given.argc(); ++i)
            handed << QString::fromUtf8(given.argv()[i]);
        // The list made for Qt must keep the same ending null, just past its count.
        QCOMPARE(given.argv()[given.argc()], nullptr);
        // Qt gets its own words where they stood (those rows name no
        // platform on the command line).
        QStringList expected{"tavrel"};
        // Without words of Qt's own, the program's words are all that is left. Otherwise the two
        // kinds are interleaved, and only the raw arguments still tell their order.
        if (qt.isEmpty()) {
            expected += program;
        } else {
            for (const QByteArray& a : arguments)
                expected << QString::fromUtf8(a);
            // Checks the row itself: each argument has to be counted as the program's or Qt's. In
            // the long row 10 arguments split into 2 and 8, which makes 11 words with the name.
            QCOMPARE(expected.size(), 1 + program.size() + qt.size());
        }
        // The choice comes last and always as two words, however it was spelled:
        // --platform=wayland with --quit-when-done gives tavrel, --quit-when-done, -platform,
        // wayland.
        if (!platform.isEmpty())
            expected << QStringLiteral("-platform") << QString::fromUtf8(platform);
        QCOMPARE(handed, expected);
    }
};

// Without a GUI application no platform plugin is loaded, so the rows may change QT_QPA_PLATFORM
// and DISPLAY freely and the test needs no display.
QTEST_GUILESS_MAIN(TestPlatformArguments)
#include "tst_platformarguments.moc"
