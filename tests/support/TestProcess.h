#pragma once

// Tools the tests run for their independent answers (find, sha256sum, cmp,
// ffmpeg), started with posix_spawn rather than QProcess. Qt 6.4 starts a
// child with clone(CLONE_VM | CLONE_VFORK), and until its exec the child
// runs ThreadSanitizer's interceptors on the parent thread's own state: from
// then on the sanitizer no longer sees that thread's locks and reports races
// that are none. posix_spawn's child runs inside the C library only.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::test {

struct TToolRun
{
    bool Started = false;
    bool TimedOut = false;  // killed after the time allowed
    int ExitCode = -1;      // -1 unless it exited by itself
    QByteArray Output;
    QByteArray Errors;
};

// Runs AProgram (found on PATH) with AArgs, each one argument (no shell),
// standard input closed, in AFolder when given; waits at most ATimeout.
inline TToolRun RunTool(const QString& AProgram, const QStringList& AArgs, const QString& AFolder = {},
                        std::chrono::milliseconds ATimeout = std::chrono::minutes(3))
{
    TToolRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    std::vector<QByteArray> texts{QFile::encodeName(AProgram)};
    for (const QString& arg : AArgs)
        texts.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(AFolder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = 0;
    run.Started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&run.Output, &run.Errors};
    int open = run.Started ? 2 : 0;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.TimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (run.Started) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!run.TimedOut && WIFEXITED(status))
            run.ExitCode = WEXITSTATUS(status);
    }
    return run;
}

} // namespace korvane::test
