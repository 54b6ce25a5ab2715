// Under Wine the broker and its tools are Debian's Linux programs: Wine starts a Linux executable
// from a Windows process, but hands back no process to wait on or to signal. So each runs through
// Linux's /bin/sh with a script that records what Wine cannot: its output, its exit status last,
// the broker's process ID; that process is watched in /proc and signalled with kill. On Windows
// itself there is no Linux: every case that needs the broker is skipped.

#include "support/MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <windows.h>

struct MosquittoBroker::Native
{
    qint64 pid = 0;
};

namespace {

QByteArray unixPath(const QString &path)
{
    // Wine's own conversion, which knows every drive's folder.
    using Convert = char *(__cdecl *)(const wchar_t *);
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return {};
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    char *converted = convert(reinterpret_cast<const wchar_t *>(native.utf16()));
    if (!converted)
        return {};
    const QByteArray result(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

QByteArray quoted(const QByteArray &text)
{
    QByteArray escaped = text;
    escaped.replace('\'', "'\\''");
    return '\'' + escaped + '\'';
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the script with Linux's shell in the folder and waits for its end; false with the reason.
bool runScript(const QByteArray &script, const QString &folder, QByteArray &output, QString &error)
{
    static int serial = 0;
    const QString base = QDir(folder).filePath(QStringLiteral("linux-run-%1").arg(++serial));
    const QByteArray status = QFile::encodeName(base + QStringLiteral(".status"));
    QFile file(base + QStringLiteral(".sh"));
    const QByteArray text = "cd " + quoted(unixPath(folder)) + " || exit 1\n{\n" + script + "\n} >"
                            + quoted(unixPath(base + QStringLiteral(".out"))) + " 2>&1\necho $? >"
                            + quoted(unixPath(base + QStringLiteral(".tmp"))) + " && mv "
                            + quoted(unixPath(base + QStringLiteral(".tmp"))) + ' '
                            + quoted(unixPath(base + QStringLiteral(".status"))) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
        error = QStringLiteral("%1 cannot be written").arg(file.fileName());
        return false;
    }
    file.close();
    // Through cmd.exe: a Windows process that starts a Linux one itself loses Unix file descriptors
    // behind its open files under Wine 8 (the journal's writes then fail with EBADF).
    const QString helper = QDir::toNativeSeparators(QStringLiteral(YW3108_TEST_DATA "/linux-run.sh"));
    if (!QProcess::startDetached(QStringLiteral("cmd.exe"),
                                 {QStringLiteral("/c"), helper, QFile::decodeName(unixPath(file.fileName()))})) {
        error = QStringLiteral("Wine does not start %1").arg(helper);
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(base + QStringLiteral(".status"))) {
        if (deadline.hasExpired()) {
            error = QStringLiteral("%1 did not end within 30 s").arg(file.fileName());
            return false;
        }
        QThread::msleep(5);
    }
    output = readFile(base + QStringLiteral(".out"));
    if (readFile(base + QStringLiteral(".status")).trimmed() != "0") {
        error = QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(script), QString::fromLocal8Bit(output));
        return false;
    }
    return true;
}

bool alive(qint64 pid)
{
    // "pid (name) state ...": a process that ended and is not yet reaped is no broker.
    const QByteArray stat = readFile(QStringLiteral("Z:/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 && stat.at(end + 2) != 'Z';
}

bool waitEnded(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (alive(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void signal(qint64 pid, const char *name)
{
    QByteArray output;
    QString error;
    runScript("kill -" + QByteArray(name) + ' ' + QByteArray::number(pid), QDir::tempPath(), output, error);
}

} // namespace

MosquittoBroker::MosquittoBroker(const Options &options)
    : options(options)
    , native(std::make_unique<Native>())
{
}

MosquittoBroker::~MosquittoBroker()
{
    if (running())
        kill();
}

// Only under Wine, whose drive Z: is Linux's root.
QString MosquittoBroker::program(const QString &name)
{
    for (const char *folder : {"Z:/usr/bin", "Z:/usr/sbin", "Z:/bin", "Z:/usr/local/bin", "Z:/usr/local/sbin"}) {
        const QString path = QLatin1String(folder) + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile() && !unixPath(path).isEmpty())
            return path;
    }
    return {};
}

QByteArray MosquittoBroker::account()
{
    QByteArray output;
    QString error;
    return runScript("id -un", QDir::tempPath(), output, error) ? output.trimmed() : QByteArray();
}

QByteArray MosquittoBroker::hostPath(const QString &path)
{
    return unixPath(path);
}

bool MosquittoBroker::run(const QString &program, const QStringList &arguments, const QString &folder, QString &error)
{
    QByteArray command = quoted(hostPath(program));
    for (const QString &argument : arguments)
        command += ' ' + quoted(argument.toUtf8());
    QByteArray output;
    return runScript(command, folder, output, error);
}

bool MosquittoBroker::launch(QString &error)
{
    QByteArray output;
    const QByteArray command = quoted(hostPath(program(QStringLiteral("mosquitto")))) + " -c "
                               + quoted(hostPath(dir.filePath(QStringLiteral("mosquitto.conf")))) + " >"
                               + quoted(hostPath(dir.filePath(QStringLiteral("mosquitto.out")))) + " 2>&1 &\necho $!";
    if (!runScript(command, dir.path(), output, error))
        return false;
    native->pid = output.trimmed().toLongLong();
    if (native->pid > 0)
        return true;
    error = QStringLiteral("mosquitto did not start: %1").arg(QString::fromLocal8Bit(output));
    return false;
}

bool MosquittoBroker::running() const
{
    return native->pid > 0 && alive(native->pid);
}

QString MosquittoBroker::output() const
{
    return QString::fromLocal8Bit(readFile(dir.filePath(QStringLiteral("mosquitto.out"))));
}

void MosquittoBroker::end()
{
    signal(native->pid, "TERM");
    if (!waitEnded(native->pid, 10000))
        kill();
}

void MosquittoBroker::kill()
{
    signal(native->pid, "KILL");
    waitEnded(native->pid, 5000);
}
