#include "framework/FolderItem.h"
#include "jobs/Alert.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/FormatToolbar.h"
#include "jobs/newProgress.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The toolbar as a compression job reads it: only the chosen item disabled.
struct Selection : FormatToolbar
{
    QString selected;
    bool formatItemEnabled(const QString& item) const override { return item != selected; }
};

QString toolbarItemOf(const QString& format)
{
    return format + QStringLiteral("Toolbar");
}

void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A folder's tree as "relative path: kind and content", for comparisons.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        QString entry = QDir(root).relativeFilePath(path) + QStringLiteral(": ");
        if (fi.isSymLink())
        {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            entry += QStringLiteral("link ") + QString::fromUtf8(target, n > 0 ? n : 0);
        }
        else if (fi.isDir())
            entry += QStringLiteral("folder");
        else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            entry += QString::number(qHash(f.readAll())) +
                     (fi.isExecutable() ? QStringLiteral(" x") : QString());
        }
        out << entry;
    }
    out.sort();
    return out;
}

QList<newProgress*> progressWindows()
{
    QList<newProgress*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<newProgress*>(w); p && p->isVisible())
            out << p;
    }
    return out;
}

QWidget* shownAlert(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == name)
            return w;
    }
    return nullptr;
}

// Runs the jobs to their disposal, noting every caption their progress
// windows show and pressing "Ok" on alerts (their texts are noted too).
struct Watch
{
    QStringList captions;
    QStringList alerts;
    std::function<void(newProgress*)> onProgress;

    bool run(int ms = 240000)
    {
        QDeadlineTimer deadline(ms);
        while (Job::liveJobs() > 0 && !deadline.hasExpired()) {
            for (newProgress* p : progressWindows()) {
                const QString c = p->StaticText1->text();
                if (captions.isEmpty() || captions.last() != c)
                    captions << c;
                if (onProgress)
                    onProgress(p);
            }
            for (const char* name : {"Window1", "Window2", "jobAlert"}) {
                if (QWidget* a = shownAlert(QLatin1String(name))) {
                    if (auto* box = qobject_cast<QMessageBox*>(a))
                        alerts << box->text();
                    else
                        alerts << a->findChild<QLabel*>(QStringLiteral("StaticText1"))->text();
                    QTest::mouseClick(a->findChildren<QPushButton*>().first(), Qt::LeftButton);
                }
            }
            QTest::qWait(10);
        }
        QTest::qWait(100);
        return Job::liveJobs() == 0;
    }
};

void compress(const QString& path, const QString& format)
{
    Selection toolbar;
    toolbar.selected = toolbarItemOf(format);
    const FolderItem item(path);
    (new Compression)->Compress(item.ShellPath(), item, toolbar);
}

void expand(const QString& path)
{
    const FolderItem item(path);
    (new Decompression)->Decompress(item.ShellPath(), item);
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

const QString kName = QStringLiteral("My \"Photos\" it's $(x); [1]");

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT
private slots:
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("zip") << "zip" << ".zip";
        QTest::newRow("compress") << "compress" << ".tar.Z";
        QTest::newRow("gzip") << "gzip" << ".tgz";
        QTest::newRow("bzip2") << "bzip" << ".tbz2";
    }

    // Compressing and expanding give back the very tree, odd names included,
    // and the captions follow the job's steps.
    void roundTrip_data() { formats_data(); }
    void roundTrip()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QTemporaryDir dir;
        const QString item = dir.filePath(kName);
        write(item + QStringLiteral("/a file.txt"), QByteArray(5000, 'a'));
        write(item + QStringLiteral("/sub \"q\"/it's.bin"), randomBytes(4096));
        write(item + QStringLiteral("/sub \"q\"/-dash"), "dash");
        QDir().mkpath(item + QStringLiteral("/empty"));
        QFile::link(QStringLiteral("a file.txt"), item + QStringLiteral("/link"));
        ::chmod(QFile::encodeName(item + QStringLiteral("/a file.txt")).constData(), 0755);
        const QStringList before = tree(item);

        compress(item, format);
        Watch w;
        QVERIFY(w.run());
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('\n')));
        QVERIFY(QFile::exists(item + extension));
        QCOMPARE(tree(item), before);
        // Nothing of the job is left beside the item.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({kName, kName + extension}));
        QCOMPARE(w.captions.value(0), QStringLiteral("Preparing Archive Files:"));
        QVERIFY2(w.captions.contains(QStringLiteral("Preparing to archive: 7 items")),
                 qPrintable(w.captions.join('|')));
        QVERIFY2(!w.captions.filter(QRegularExpression("^Archiving \\d of 7 items:$")).isEmpty(),
                 qPrintable(w.captions.join('|')));
        QCOMPARE(w.captions.last(), QStringLiteral("Finalizing archive:"));

        QTemporaryDir other;
        const QString archive = other.filePath(kName + extension);
        QVERIFY(QFile::rename(item + extension, archive));
        expand(archive);
        Watch x;
        QVERIFY(x.run());
        QVERIFY2(x.alerts.isEmpty(), qPrintable(x.alerts.join('\n')));
        // The archive holds the item under its own name, inside the folder made for it.
        QCOMPARE(tree(other.filePath(kName + QLatin1Char('/') + kName)), before);
        QCOMPARE(x.captions.value(1), QStringLiteral("Preparing to unarchive items:"));
        QVERIFY2(x.captions.contains(QStringLiteral("Preparing to unarchive: 7 items")),
                 qPrintable(x.captions.join('|')));
        QCOMPARE(x.captions.last(), QStringLiteral("Finalizing:"));
    }
};

QTEST_MAIN(TestJobs)
#include "tst_jobs.moc"
