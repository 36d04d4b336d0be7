// SPDX-License-Identifier: MIT
#include "base/FileName.h"
#include "gui/ItemChooser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Makes `relative` (bytes, "/" separated) in `base`: a folder when it ends
// in "/", else a file; its parents are made as folders.
bool make(const QByteArray& base, const QByteArray& relative)
{
    QByteArray path = base;
    const QList<QByteArray> parts = relative.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        path += '/' + parts[i];
        const bool last = i == parts.size() - 1;
        if (last) {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        } else if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// How the toolkit shows a path: bytes that are not UTF-8 become U+FFFD.
QString shownAs(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}
} // namespace

class TestItemChooser : public QObject
{
    Q_OBJECT
private slots:
    void exactPathFindsTheBytes_data()
    {
        QTest::addColumn<QList<QByteArray>>("made");
        QTest::addColumn<QByteArray>("wanted"); // relative; shown lossily
        QTest::addColumn<bool>("found");
        QTest::newRow("a UTF-8 name is itself")
            << QList<QByteArray>{"caf\xc3\xa9.txt"} << QByteArray("caf\xc3\xa9.txt") << true;
        QTest::newRow("a Latin-1 file name gets its byte back")
            << QList<QByteArray>{"caf\xe9.txt"} << QByteArray("caf\xe9.txt") << true;
        QTest::newRow("a Latin-1 folder inside the path, and a name below it")
            << QList<QByteArray>{"R\xe9sum\xe9/notes \xff.txt"}
            << QByteArray("R\xe9sum\xe9/notes \xff.txt") << true;
        QTest::newRow("two names shown alike cannot be told apart")
            << QList<QByteArray>{"a\xe9", "a\xe8"} << QByteArray("a\xe9") << false;
        QTest::newRow("a name holding a real U+FFFD is that name")
            << QList<QByteArray>{"x\xef\xbf\xbd", "y\xe9"} << QByteArray("x\xef\xbf\xbd") << true;
        QTest::newRow("a real U+FFFD and a byte shown alike cannot be told apart")
            << QList<QByteArray>{"x\xef\xbf\xbd", "x\xe9"} << QByteArray("x\xef\xbf\xbd") << false;
        QTest::newRow("a byte shown like a real U+FFFD beside it cannot be told apart")
            << QList<QByteArray>{"x\xef\xbf\xbd", "x\xe9"} << QByteArray("x\xe9") << false;
        QTest::newRow("an item that is gone is found nowhere")
            << QList<QByteArray>{"other"} << QByteArray("gone\xe9") << false;
    }
    void exactPathFindsTheBytes()
    {
        QFETCH(QList<QByteArray>, made);
        QFETCH(QByteArray, wanted);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        for (const QByteArray& item : made)
            QVERIFY(make(base, item));
        const QString path = ItemChooser::exactPath(shownAs(base + '/' + wanted));
        if (found)
            QCOMPARE(FileName::encode(path), base + '/' + wanted);
        else
            QVERIFY2(path.isEmpty(), qPrintable(path));
    }

    // The dialog driven as a user does: the chosen items come out as file
    // URLs of their exact bytes; a folder is chosen, not opened.
    void choosingHandsOnTheItems_data()
    {
        QTest::addColumn<QByteArray>("typed"); // the name field's text, UTF-8
        QTest::addColumn<QList<QByteArray>>("chosen");
        QTest::newRow("a file") << QByteArray("report.txt") << QList<QByteArray>{"report.txt"};
        QTest::newRow("a folder is chosen, not opened")
            << QByteArray("My Photos") << QList<QByteArray>{"My Photos"};
        QTest::newRow("a file and a folder together")
            << QByteArray("\"report.txt\" \"My Photos\"")
            << QList<QByteArray>{"report.txt", "My Photos"};
        QTest::newRow("a name that is not UTF-8")
            << QByteArray("caf\xef\xbf\xbd.txt") << QList<QByteArray>{"caf\xe9.txt"};
    }
    void choosingHandsOnTheItems()
    {
        QFETCH(QByteArray, typed);
        QFETCH(QList<QByteArray>, chosen);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        for (const QByteArray& item :
             {QByteArray("report.txt"), QByteArray("My Photos/p.jpg"), QByteArray("caf\xe9.txt")})
            QVERIFY(make(base, item));

        auto* chooser = new ItemChooser;
        QPointer<ItemChooser> alive(chooser);
        QSignalSpy spy(chooser, &ItemChooser::itemsChosen);
        chooser->setDirectory(dir.path());
        chooser->open();
        QVERIFY(QTest::qWaitForWindowExposed(chooser));
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QString::fromUtf8(typed));
        chooser->accept();

        QCOMPARE(spy.count(), 1);
        QList<QByteArray> got;
        for (const QUrl& url : spy.at(0).at(0).value<QList<QUrl>>())
            got << FileName::encode(FileName::fromUrl(url));
        QList<QByteArray> expected;
        for (const QByteArray& item : chosen)
            expected << base + '/' + item;
        QCOMPARE(got, expected);
        QTRY_VERIFY(!alive); // closed and gone
    }

    // A typed name of nothing leaves the dialog open and hands on nothing.
    void aNameOfNothingChoosesNothing()
    {
        QTemporaryDir dir;
        ItemChooser chooser;
        chooser.setAttribute(Qt::WA_DeleteOnClose, false);
        QSignalSpy spy(&chooser, &ItemChooser::itemsChosen);
        chooser.setDirectory(dir.path());
        chooser.open();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        chooser.selectFile(QStringLiteral("missing.txt"));
        chooser.accept();
        QCOMPARE(spy.count(), 0);
        QVERIFY(chooser.isVisible());
        QCOMPARE(chooser.fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(chooser.testOption(QFileDialog::DontUseNativeDialog));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestItemChooser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_itemchooser.moc"
