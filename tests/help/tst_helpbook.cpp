// SPDX-License-Identifier: MIT
#include "common/UrlCatcher.h"
#include "help/HelpBook.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Checks when the help book registers, what the user sees when it does not, and that the links in
// the installed pages lead somewhere. The data folder comes from TAVREL_DATADIR, which the
// registration test points at a temporary folder filled from its row. cleanup() puts the installed
// folder back after each row, so the last test reads the real book. Registration may stop at a
// modal message, so a timer answers it while the wait for the result keeps the event loop running.
QList<QMessageBox*> openMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

void writeFile(const QString& path, const QByteArray& content)
{
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is closed, and its content written out, when f goes out of scope, before
    // registration looks for it.
    f.write(content);
}

} // namespace

class tst_HelpBook : public QObject
{
    Q_OBJECT
    UrlCatcher catcher;
    QByteArray installedDataDir;

private slots:
    void initTestCase()
    {
        installedDataDir = qgetenv("TAVREL_DATADIR");
        // The installed folder must be named from outside; there is no fallback, and the last test
        // needs it.
        QVERIFY(!installedDataDir.isEmpty());
        QDesktopServices::setUrlHandler("file", &catcher, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }
    void init() { catcher.opened.clear(); }
    // Runs after a failed row too, so a temporary folder that is already gone does not stay in the
    // variable.
    void cleanup() { qputenv("TAVREL_DATADIR", installedDataDir); }

    void registration_data()
    {
        QTest::addColumn<QStringList>("files");   // made inside the data folder
        QTest::addColumn<QStringList>("folders"); // made inside the data folder
        QTest::addColumn<bool>("registers");

        QTest::addRow("a data folder holding the book registers it")
            << QStringList{"help/index.html", "help/tavrel.css"} << QStringList{} << true;
        QTest::addRow("a data folder without a help folder fails")
            << QStringList{"other/index.html"} << QStringList{} << false;
        QTest::addRow("a help folder without its front page fails")
            << QStringList{"help/archiving.html"} << QStringList{} << false;
        // The path exists but is no file, so a check for existence alone would wrongly accept it.
        QTest::addRow("a front page that is a folder fails")
            << QStringList{} << QStringList{"help/index.html"} << false;
    }

    void registration()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(bool, registers);

        QTemporaryDir data;
        QVERIFY(data.isValid());
        for (const QString& f : files)
            writeFile(data.filePath(f), "<html><body>Tavrel</body></html>\n");
        for (const QString& d : folders)
            QVERIFY(QDir().mkpath(data.filePath(d)));
        // Has to be set before Register is called, as the book is searched for during that call.
        qputenv("TAVREL_DATADIR", QFile::encodeName(data.path()));

        QSignalSpy beeps(HelpBook::instance(), &HelpBook::beeping);
        QString shownText;
        int boxesShown = 0;
        // The failure message is modal: read and dismiss it while the
        // registration waits for it.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Only visible boxes are listed, so one that was dismissed on an earlier tick is not
            // counted again.
            for (QMessageBox* box : openMessageBoxes()) {
                ++boxesShown;
                shownText = box->text();
                // The beep comes before the message.
                QCOMPARE(beeps.count(), 1);
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(10);

        // The item becomes a child of this object and is deleted with it at the end of the row.
        QObject owner;
        QAction* item = QCoro::waitFor(HelpBook::Register(&owner));
        poll.stop();

        // The plain check must agree with the outcome of Register and stay silent. It runs before
        // the beeps are compared, so a beep of its own would raise the count from 1 to 2.
        QCOMPARE(HelpBook::RegisterAppleHelp(), registers);
        if (registers) {
            QVERIFY(item);
            QCOMPARE(item->text(), QStringLiteral("Tavrel Help"));
            QCOMPARE(item->parent(), &owner);
            QCOMPARE(beeps.count(), 0);
            QCOMPARE(boxesShown, 0);
            item->trigger();
            QCOMPARE(catcher.opened,
                     QList<QUrl>{QUrl::fromLocalFile(data.filePath("help/index.html"))});
        } else {
            QVERIFY(!item);
            QCOMPARE(beeps.count(), 1);
            QCOMPARE(boxesShown, 1);
            QCOMPARE(shownText, QStringLiteral("There was a problem registering Apple Help."));
            QVERIFY(catcher.opened.isEmpty());
        }
        // Catches a message that appeared after the timer was stopped.
        QVERIFY(openMessageBoxes().isEmpty());
    }

    void theInstalledBookRegistersAndItsPagesLinkToPagesThatExist()
    {
        QVERIFY(HelpBook::RegisterAppleHelp());
        const QDir book(QFileInfo(HelpBook::indexPath()).absolutePath());
        const QStringList pages = book.entryList({QStringLiteral("*.html")}, QDir::Files);
        // With the front page alone, the test for reachable pages would have nothing to prove.
        QVERIFY(pages.size() > 1);
        // The first group is the file, the second the anchor: "a.html#b" gives a.html and b. A
        // colon cannot be part of the file, so addresses with a scheme such as http: do not match,
        // nor do links with only an anchor, because the file needs at least one character.
        const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"#:]+)(?:#([^\"]*))?\""));
        QStringList seenFromIndex;
        for (const QString& page : pages) {
            QFile f(book.filePath(page));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(f.readAll());
            QVERIFY2(html.contains(QStringLiteral("<title>")), qPrintable(page));
            for (auto m = link.globalMatch(html); m.hasNext();) {
                const auto match = m.next();
                const QString target = match.captured(1);
                // Targets are resolved against the book's folder. The pattern takes href and src,
                // so style sheets and images must exist as well as pages.
                QVERIFY2(book.exists(target), qPrintable(page + " links to " + target));
                if (const QString anchor = match.captured(2); !anchor.isEmpty()) {
                    QFile t(book.filePath(target));
                    QVERIFY(t.open(QIODevice::ReadOnly));
                    // Searches the bytes for the attribute exactly as written, so an id in single
                    // quotes would not be found.
                    QVERIFY2(t.readAll().contains(QStringLiteral("id=\"%1\"").arg(anchor).toUtf8()),
                             qPrintable(page + " links to a missing #" + anchor));
                }
                // Only links on the front page itself are gathered, so a page linked solely from
                // another page fails the check below.
                if (page == QLatin1String("index.html"))
                    seenFromIndex.append(target);
            }
        }
        // Every page can be reached from the front page.
        for (const QString& page : pages)
            QVERIFY2(page == QLatin1String("index.html") || seenFromIndex.contains(page),
                     qPrintable(page));
    }
};

QTEST_MAIN(tst_HelpBook)
#include "tst_helpbook.moc"
