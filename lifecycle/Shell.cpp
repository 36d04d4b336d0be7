// SPDX-License-Identifier: MIT
#include "lifecycle/Shell.h"

#include "base/FileName.h"
#include "base/Paths.h"
#include "lifecycle/Watchdog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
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

// A session's processes write their output, normal and error, into one pipe
// of the session's own. A tool printing a line per item would otherwise wake
// the program for every line: the pipe is read at most every 50 ms (at once
// again after a full piece), and made large enough that the tool never waits
// on it meanwhile.
class OutputPipe : public QObject
{
public:
    using Sink = std::function<void(const QByteArray&)>;

    static OutputPipe* create(QObject* parent, int& writeEnd)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return nullptr;
        ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        // The tool writes without waiting: only the read end is non-blocking.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        writeEnd = fds[1];
        return new OutputPipe(parent, fds[0]);
    }

    ~OutputPipe() override { closeRead(); }

    void setSink(Sink sink) { m_sink = std::move(sink); }

    // Most taken at one time while the tool runs: a tool that prints as
    // fast as it can refills the pipe while it is read, and the program
    // would otherwise hold all of that at once.
    static constexpr qsizetype kPiece = 1 << 20;

    // Takes what the pipe holds now, `most` bytes at most (all of it when
    // negative); true when it stopped there, with more perhaps waiting.
    bool drain(qsizetype most = -1)
    {
        if (m_fd < 0)
            return false;
        QByteArray data;
        char buf[65536];
        bool full = false;
        for (;;) {
            if (most >= 0 && data.size() >= most) {
                full = true;
                break;
            }
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                data.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                closeRead(); // every writer has gone
            break;
        }
        if (!data.isEmpty() && m_sink)
            m_sink(data);
        return full;
    }

private:
    OutputPipe(QObject* parent, int fd) : QObject(parent), m_fd(fd)
    {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            m_notifier->setEnabled(false);
            // A full piece is followed by the next as soon as the program
            // has taken it.
            const bool more = drain(kPiece);
            QTimer::singleShot(more ? 0 : 50, this, [this] {
                if (m_fd >= 0)
                    m_notifier->setEnabled(true);
            });
        });
    }

    void closeRead()
    {
        if (m_fd < 0)
            return;
        m_notifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    Sink m_sink;
};

// The watchdog ends the tools of a program that is killed or crashes; it is
// started with the first process of the run.
void ensureWatchdog()
{
    static const bool started = [] {
        const QString helper = Paths::libexecDir() + QStringLiteral("/tavrel-watchdog");
        const bool ok = Watchdog::start(QFile::encodeName(helper).constData());
        if (!ok)
            qWarning("%s could not be started: tools will outlive the program if it is killed",
                     qPrintable(helper));
        return ok;
    }();
    Q_UNUSED(started);
}

// Processes whose session was dropped run on to their end here; their output
// is read and discarded so that a full pipe never stalls them.
class Orphanage : public QObject
{
public:
    static Orphanage* instance()
    {
        // A session dropped after the application object has gone finds no
        // orphanage of the old one.
        static QPointer<Orphanage> o;
        if (!o) {
            o = new Orphanage;
            if (auto* app = QCoreApplication::instance())
                o->setParent(app);
        }
        return o;
    }
    void adopt(QProcess* p, pid_t group, quint64 leaderStart)
    {
        // Only the session lets go; the watchdog still hears of the end.
        if (QObject* session = p->parent())
            p->disconnect(session);
        p->setParent(this);
        p->setProperty(kGroup, qint64(group));
        p->setProperty(kLeaderStart, leaderStart);
        if (auto* pipe = p->findChild<OutputPipe*>())
            pipe->setSink({});
        connect(p, &QProcess::finished, p, &QObject::deleteLater);
    }
    // At exit the tools still at work are let finish, for `grace` at most
    // (a removal cut short would leave half a folder); then they are
    // stopped as Shell::Stop() stops them, a tool stopped by a signal
    // included, so that the exit never waits for ever.
    bool letFinish(std::chrono::milliseconds grace)
    {
        QList<QPointer<QProcess>> running;
        for (auto* p : findChildren<QProcess*>()) {
            if (p->state() != QProcess::NotRunning) {
                p->closeWriteChannel();
                running.append(p);
            }
        }
        const bool allEnded = waitAll(running, QDeadlineTimer(grace));
        if (allEnded)
            return true;
        for (const int sig : {SIGTERM, SIGKILL}) {
            for (const QPointer<QProcess>& p : std::as_const(running)) {
                const auto group = static_cast<pid_t>(p->property(kGroup).toLongLong());
                if (!ProcessGroups::isOurs(group, p->property(kLeaderStart).toULongLong()))
                    continue;
                ::killpg(group, sig);
                ::killpg(group, SIGCONT);
            }
            if (waitAll(running, QDeadlineTimer(std::chrono::seconds(2))))
                break;
        }
        return false;
    }
    ~Orphanage() override { letFinish(Shell::kExitGrace); }

private:
    static constexpr const char* kGroup = "tavrelGroup";
    static constexpr const char* kLeaderStart = "tavrelLeaderStart";

    // Drops the processes that have ended; true when none is left.
    static bool waitAll(QList<QPointer<QProcess>>& running, QDeadlineTimer deadline)
    {
        for (const QPointer<QProcess>& p : std::as_const(running)) {
            if (p && p->state() != QProcess::NotRunning)
                p->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        running.removeIf(
            [](const QPointer<QProcess>& p) { return !p || p->state() == QProcess::NotRunning; });
        return running.isEmpty();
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
    for (const Started& s : std::as_const(m_all)) {
        QProcess* p = s.process;
        if (!p || p->state() == QProcess::NotRunning)
            continue;
        p->closeWriteChannel();
        Orphanage::instance()->adopt(p, static_cast<pid_t>(s.group), s.leaderStart);
    }
}

void Shell::Execute(const QString& command)
{
    if (m_process && m_process->state() != QProcess::NotRunning && m_processIsShell)
        m_process->closeWriteChannel(); // an idle sh then ends by itself

    auto* p = new QProcess(this);
    int writeEnd = -1;
    OutputPipe* pipe = OutputPipe::create(p, writeEnd);
    if (pipe)
        pipe->setSink([this](const QByteArray& data) { take(data, false); });
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setWorkingDirectory(QStringLiteral("/"));
    p->setProcessEnvironment(sessionEnvironment());
    // Each process leads a group of its own, so that stopping a session ends
    // the tools it started and nothing else, in a session of its own, so
    // that no tool has a controlling terminal: one that asks a question on
    // /dev/tty (unzip's password) fails instead of stopping for ever in the
    // background of the user's terminal. Its output, normal and error, goes
    // into the session's pipe.
    p->setChildProcessModifier([writeEnd] {
        ::setsid();
        if (writeEnd >= 0) {
            ::dup2(writeEnd, 1);
            ::dup2(writeEnd, 2);
        }
    });
    const bool isShell = command == QLatin1String("sh");
    // Every line, executed or typed, reaches sh as a script on its input, so
    // the names in it arrive byte for byte: an argument would go through the
    // locale's encoding, which has no form for a name that is not UTF-8.
    p->setArguments({QStringLiteral("-c"), QString::fromLatin1(kTypingShell)});
    p->setProgram(QStringLiteral("/bin/sh"));
    connect(p, &QProcess::finished, this,
            [this, p](int code, QProcess::ExitStatus st) { onFinished(p, code, st); });
    m_process = p;
    m_processIsShell = isShell;
    m_inputClosed = false;
    m_typed.clear();
    ensureWatchdog();
    p->start(QIODevice::ReadWrite);
    if (writeEnd >= 0)
        ::close(writeEnd); // the child holds its own copies
    const auto group = static_cast<pid_t>(p->processId());
    Started started{p, group, 0};
    if (group > 0) {
        started.leaderStart = ProcessGroups::startTime(group);
        Watchdog::watch(group, started.leaderStart);
        // Once the leader has been reaped its number may be given away.
        connect(p, &QProcess::finished, p, [group] { Watchdog::release(group); });
    }
    m_all.append(started);
    p->write("exec 3<&-\n");
    if (isShell) {
        // Stopped, a typing sh waits for the tool at work, reports how that
        // ended (a tool may complete its work as it stops) and ends, running
        // no line typed after it. Its tools start with the default action.
        p->write("trap \"printf " + markerFormat() + " \\\"\\$?\\\"; exit 143\" TERM\n");
    } else {
        p->write(FileName::encode(command) + '\n');
        p->closeWriteChannel();
    }
}

void Shell::Write(const QString& text)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The text is encoded whole: a character beyond the basic plane is two
    // UTF-16 units that only together make its bytes.
    QByteArray out;
    const QByteArray bytes = FileName::encode(text);
    for (const char c : bytes) {
        if (c == '\r') {
            out += m_typed;
            out += '\n';
            m_typed.clear();
            if (m_processIsShell) {
                // Reports the end of the line and its status, on the output,
                // in a form that ReadAll takes out again.
                out += "printf " + markerFormat() + " \"$?\"\n";
            }
        } else {
            m_typed += c;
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

QByteArray Shell::markerFormat() const
{
    return "'\\036" + m_token + "\\037%d\\n'";
}

void Shell::Stop()
{
    if (m_process && m_processIsShell && m_process->state() != QProcess::NotRunning) {
        // An idle sh reads its end here; one at work ends after its tool.
        m_process->closeWriteChannel();
        m_inputClosed = true;
    }
    QList<Started> groups;
    for (const Started& s : std::as_const(m_all)) {
        if (s.process && s.process->state() != QProcess::NotRunning && s.group > 0)
            groups.append({nullptr, s.group, s.leaderStart});
    }
    for (const Started& s : std::as_const(groups)) {
        if (ProcessGroups::isOurs(static_cast<pid_t>(s.group), s.leaderStart))
            ::killpg(static_cast<pid_t>(s.group), SIGTERM);
    }
    // A tool that ignores the request is ended for good shortly after, if
    // its group is still the one started: by then the group may have ended
    // and its number have gone to an unrelated process.
    QTimer::singleShot(2000, [groups] {
        for (const Started& s : groups) {
            if (ProcessGroups::isOurs(static_cast<pid_t>(s.group), s.leaderStart))
                ::killpg(static_cast<pid_t>(s.group), SIGKILL);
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
    if (!IsRunning() || m_inputClosed)
        Execute(QStringLiteral("sh"));
    for (const QString& line : lines) {
        Write(line);
        Write(QStringLiteral("\r"));
    }
}

void Shell::startThenExecute(const QString& line)
{
    if (!IsRunning() || m_inputClosed)
        Execute(QStringLiteral("sh"));
    Execute(line);
}

void Shell::onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status)
{
    // All a finished command printed is in the pipe by now.
    if (auto* pipe = process->findChild<OutputPipe*>())
        pipe->drain();
    take({}, true);
    m_all.removeIf([process](const Started& s) { return s.process == process; });
    if (process == m_process) {
        // A process ended by a signal is reported the way sh reports a tool
        // ended by one (Qt gives the signal's number as the exit code).
        const int code = status == QProcess::CrashExit ? 128 + exitCode : exitCode;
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

bool Shell::letDroppedFinish(std::chrono::milliseconds grace)
{
    return Orphanage::instance()->letFinish(grace);
}
