#pragma once

#include <QString>

namespace korvane::test {

// Points HOME and every XDG_* folder at a fresh temporary folder, and selects
// the offscreen platform. Called by the test mains before anything else.
void PrepareIsolatedEnvironment();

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
