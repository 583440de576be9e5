#pragma once

// Trees for the folder comparison tests, and their independent answers: the
// system's find and cmp, not our own walk.

#include "Common.MainThread.h"
#include "ModalAnswers.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvane::test {

// Writes a file with the given modification time (seconds since the epoch,
// plus milliseconds).
inline QString WriteFileAt(const QString& APath, const QByteArray& AContent, qint64 ASeconds, long AMillis = 0)
{
    const QString path = WriteFile(APath, AContent);
    const struct timespec times[2] = {{ASeconds, AMillis * 1000000L}, {ASeconds, AMillis * 1000000L}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

inline QString RunTool(const QString& AProgram, const QStringList& AArgs, int* AExit = nullptr)
{
    QProcess process;
    process.start(AProgram, AArgs);
    process.waitForFinished(60000);
    if (AExit)
        *AExit = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every entry below ARoot as "relative path|type|size|mtime in ns", sorted.
inline QStringList TreeListing(const QString& ARoot)
{
    QStringList lines =
        RunTool(QStringLiteral("find"), {ARoot, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                         QStringLiteral("-printf"), QStringLiteral("%P|%y|%s|%T@\\n")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Folder sizes and times are the file system's business, not the copy's.
    for (QString& line : lines)
        if (line.section(QLatin1Char('|'), 1, 1) == QLatin1String("d"))
            line = line.section(QLatin1Char('|'), 0, 1);
    lines.sort();
    return lines;
}

// True when cmp finds the two files equal.
inline bool CmpEqual(const QString& A, const QString& B)
{
    int exit = -1;
    RunTool(QStringLiteral("cmp"), {QStringLiteral("-s"), A, B}, &exit);
    return exit == 0;
}

// Keeps the main loop going until ADone or a minute has passed.
inline bool WaitFor(const std::function<bool()>& ADone)
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 60000;
    WaitWithEvents([&] { return ADone() || QDateTime::currentMSecsSinceEpoch() > until; }, 5);
    return ADone();
}

// Presses the button of that caption in a message box (the application's own,
// or the platform's before a main form exists). Another dialog, without that
// button, fails the test, named.
inline bool ClickButton(QDialog& ADialog, const QString& ACaption)
{
    for (QAbstractButton* button : ADialog.findChildren<QAbstractButton*>())
        if (button->text() == ACaption) {
            button->click();
            return true;
        }
    ADD_FAILURE() << "no button " << ACaption.toStdString() << " in " << DescribeDialog(ADialog).toStdString();
    return false;
}

} // namespace korvane::test
