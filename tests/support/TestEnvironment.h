#pragma once

#include <QString>
#include <QStringList>

namespace korvane::test {

// Points HOME and every XDG_* folder at a fresh temporary folder, and selects
// the offscreen platform. Puts a stand-in xdg-open first on the PATH (it
// opens everything at once), points both D-Bus buses at nothing and leaves
// no display, browser or desktop session in the environment, so that no test
// depends on what the machine has. Called by the test mains before anything
// else.
void PrepareIsolatedEnvironment();

// Set by a test for a child process it runs under a private session bus of
// its own (dbus-run-session): the child keeps that bus.
inline constexpr const char* PrivateSessionBusMark = "KORVANE_TEST_PRIVATE_SESSION_BUS";

// Where the stand-in opener writes down what it was asked, and what it was
// asked so far (one argument each), oldest first.
QString StandInOpenerRecord();
QStringList StandInOpenerCalls();

// The temporary home of this test process.
QString TestHome();

// A fresh, empty folder inside the test home, removed with the home at exit.
QString MakeTempFolder(const QString& hint = QStringLiteral("t"));

// Writes a file (creating its folder) and returns its full path.
QString WriteFile(const QString& path, const QByteArray& content);

// Reads a whole file; empty when it cannot be read.
QByteArray ReadFile(const QString& path);

// Waits until the file system's clock has moved past the change time of the
// entry at path, so that whatever changes it next gives it a new change time
// (kernels stamp times from a clock that may tick only every few ms).
void StepPastChangeTime(const QString& path);

} // namespace korvane::test
