#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

// A folder of the test's own served by sshfs, as a file server another
// machine writes to: OpenSSH's sftp-server runs here and talks to sshfs
// through two pipes, so it takes no network and no account. Needs root
// (to mount), /dev/fuse, sshfs and sftp-server; `mounted` says whether it
// came up. Unmounted, and both ended, when it goes.
class SshfsMount {
public:
    SshfsMount()
    {
        const QString sshfs = QStandardPaths::findExecutable(QStringLiteral("sshfs"));
        const char* server = "/usr/lib/openssh/sftp-server";
        if (geteuid() != 0 || sshfs.isEmpty() || access(server, X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0
            || !m_root.isValid() || !QDir(m_root.path()).mkpath("served") || !QDir(m_root.path()).mkpath("mount"))
            return;
        int toServer[2];
        int toClient[2];
        if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(toClient, O_CLOEXEC) != 0)
            return;
        m_server = start([&] {
            dup2(toServer[0], 0);
            dup2(toClient[1], 1);
            execl(server, server, static_cast<char*>(nullptr));
        });
        const QByteArray program = QFile::encodeName(sshfs);
        const QByteArray remote = ":" + QFile::encodeName(served());
        const QByteArray at = QFile::encodeName(mountPoint());
        m_client = start([&] {
            dup2(toClient[0], 0);
            dup2(toServer[1], 1);
            execl(program.constData(), program.constData(), "-f", "-o", "passive", remote.constData(), at.constData(),
                  static_cast<char*>(nullptr));
        });
        for (int end : {toServer[0], toServer[1], toClient[0], toClient[1]})
            close(end);
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && !(mounted = isFuse()))
            QThread::msleep(10);
    }

    ~SshfsMount()
    {
        if (mounted)
            umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH);
        for (const pid_t child : {m_client, m_server}) {
            if (child > 0) {
                kill(child, SIGTERM);
                waitpid(child, nullptr, 0);
            }
        }
    }

    SshfsMount(const SshfsMount&) = delete;
    SshfsMount& operator=(const SshfsMount&) = delete;

    // The folder as the server has it, and as sshfs shows it.
    QString served() const { return m_root.filePath(QStringLiteral("served")); }
    QString mountPoint() const { return m_root.filePath(QStringLiteral("mount")); }

    bool mounted = false;

private:
    template <typename Exec>
    static pid_t start(Exec exec)
    {
        const pid_t child = fork();
        if (child == 0) {
            exec();
            _exit(127);
        }
        return child;
    }

    bool isFuse() const
    {
        struct statfs status {};
        return statfs(QFile::encodeName(mountPoint()).constData(), &status) == 0 && status.f_type == 0x65735546;
    }

    QTemporaryDir m_root;
    pid_t m_server = -1;
    pid_t m_client = -1;
};
