#include "framework/Shell.h"

#include "framework/Paths.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The sh that reads typed lines takes them from a descriptor of its own, so
// the tools it starts see an empty input: unzip would otherwise stop on its
// questions or swallow the lines typed after it. The first typed line closes
// that descriptor for the tools.
const char* const kTypingShell = "exec 3<&0 </dev/null; exec /bin/sh /dev/fd/3";

QProcessEnvironment sessionEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString path = env.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("PATH"), Paths::libexecDir() + QLatin1Char(':') + path);
    // Tools print in a fixed form whatever the user's locale, and names stay UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Processes whose session was dropped run on to their end here; their output
// is read and discarded so that a full pipe never stalls them.
class Orphanage : public QObject
{
public:
    static Orphanage* instance()
    {
        static Orphanage* o = [] {
            auto* created = new Orphanage;
            if (auto* app = QCoreApplication::instance())
                created->setParent(app);
            return created;
        }();
        return o;
    }
    void adopt(QProcess* p)
    {
        p->disconnect();
        p->setParent(this);
        connect(p, &QProcess::readyRead, p, [p] { p->readAll(); });
        connect(p, &QProcess::finished, p, &QObject::deleteLater);
        p->readAll();
    }
    ~Orphanage() override
    {
        // At exit the tools still at work are let finish rather than killed.
        for (auto* p : findChildren<QProcess*>()) {
            if (p->state() != QProcess::NotRunning) {
                p->closeWriteChannel();
                p->waitForFinished(-1);
            }
        }
    }
};

} // namespace

Shell::Shell(QObject* parent) : QObject(parent)
{
    m_token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    m_marker = '\x1e' + m_token + '\x1f';
}

Shell::~Shell()
{
    for (const auto& p : std::as_const(m_all)) {
        if (!p || p->state() == QProcess::NotRunning)
            continue;
        p->closeWriteChannel();
        Orphanage::instance()->adopt(p);
    }
}

void Shell::Execute(const QString& command)
{
    if (m_process && m_process->state() != QProcess::NotRunning && m_processIsShell)
        m_process->closeWriteChannel(); // an idle sh then ends by itself

    auto* p = new QProcess(this);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setWorkingDirectory(QStringLiteral("/"));
    p->setProcessEnvironment(sessionEnvironment());
    // Each process leads a group of its own, so that stopping a session ends
    // the tools it started and nothing else.
    p->setChildProcessModifier([] { ::setpgid(0, 0); });
    const bool isShell = command == QLatin1String("sh");
    if (isShell) {
        p->setArguments({QStringLiteral("-c"), QString::fromLatin1(kTypingShell)});
    } else {
        p->setArguments({QStringLiteral("-c"), command});
        p->setStandardInputFile(QProcess::nullDevice());
    }
    p->setProgram(QStringLiteral("/bin/sh"));
    connect(p, &QProcess::readyRead, this, [this, p] { onReadyRead(p); });
    connect(p, &QProcess::finished, this,
            [this, p](int code, QProcess::ExitStatus st) { onFinished(p, code, st); });
    m_process = p;
    m_processIsShell = isShell;
    m_all.append(p);
    m_typed.clear();
    p->start(QIODevice::ReadWrite);
    if (isShell)
        p->write("exec 3<&-\n");
}

void Shell::Write(const QString& text)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    QByteArray out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            out += m_typed;
            out += '\n';
            m_typed.clear();
            if (m_processIsShell) {
                // Reports the end of the line and its status, on the output,
                // in a form that ReadAll takes out again.
                out += "printf '\\036" + m_token + "\\037%d\\n' \"$?\"\n";
            }
        } else {
            m_typed += QString(c).toUtf8();
        }
    }
    if (!m_processIsShell) {
        out += m_typed;
        m_typed.clear();
    }
    m_process->write(out);
}

QString Shell::ReadAll()
{
    // A character split between two reads is completed by the next one.
    QString s = m_decoder.decode(m_output);
    m_output.clear();
    return s;
}

bool Shell::IsRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 Shell::PID() const
{
    return IsRunning() ? m_process->processId() : 0;
}

void Shell::Stop()
{
    QList<qint64> groups;
    for (const auto& p : std::as_const(m_all)) {
        if (p && p->state() != QProcess::NotRunning && p->processId() > 0)
            groups.append(p->processId());
    }
    for (const qint64 g : groups)
        ::killpg(static_cast<pid_t>(g), SIGTERM);
    // A tool that ignores the request is ended for good shortly after.
    QTimer::singleShot(2000, [groups] {
        for (const qint64 g : groups) {
            if (::killpg(static_cast<pid_t>(g), 0) == 0)
                ::killpg(static_cast<pid_t>(g), SIGKILL);
        }
    });
}

bool Shell::run(const QString& line)
{
    if (IsRunning())
        return false;
    Execute(QStringLiteral("sh"));
    Execute(line);
    return true;
}

void Shell::type(const QStringList& lines)
{
    if (!IsRunning())
        Execute(QStringLiteral("sh"));
    for (const QString& line : lines) {
        Write(line);
        Write(QStringLiteral("\r"));
    }
}

void Shell::startThenExecute(const QString& line)
{
    if (!IsRunning())
        Execute(QStringLiteral("sh"));
    Execute(line);
}

void Shell::onReadyRead(QProcess* process)
{
    take(process->readAll(), false);
}

void Shell::onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status)
{
    take(process->readAll(), true);
    m_all.removeAll(process);
    if (process == m_process) {
        const int code = status == QProcess::CrashExit ? 128 + SIGTERM : exitCode;
        // A command ends here; a typing sh that ends takes its unfinished
        // line with it, which is reported the same way.
        noteEnded(code);
    }
    process->deleteLater();
}

void Shell::take(QByteArray data, bool final)
{
    m_pending += data;
    for (;;) {
        const qsizetype at = m_pending.indexOf(m_marker);
        if (at < 0)
            break;
        const qsizetype eol = m_pending.indexOf('\n', at);
        if (eol < 0)
            break;
        m_output += m_pending.left(at);
        const int status = m_pending.mid(at + m_marker.size(), eol - at - m_marker.size()).toInt();
        m_pending.remove(0, eol + 1);
        noteEnded(status);
    }
    // Hold back only what may be the start of a marker split across reads.
    qsizetype keep = m_pending.size();
    const qsizetype start = m_pending.lastIndexOf(m_marker.at(0));
    if (!final && start >= 0) {
        const QByteArray tail = m_pending.mid(start);
        if (m_marker.startsWith(tail.left(m_marker.size())))
            keep = start;
    }
    m_output += m_pending.left(keep);
    m_pending.remove(0, keep);
    if (!m_output.isEmpty())
        emit outputArrived();
}

void Shell::noteEnded(int status)
{
    ++m_ended;
    m_lastStatus = status;
    emit ended(status);
}
