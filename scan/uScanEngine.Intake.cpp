/*
 * Passes each report of a walk straight on to the engine, adding the visit's root; only an added
 * file also takes the batch along.
 */
#include "uScanEngine.Intake.h"

#include "uScanEngine.h"

#include <utility>

bool TWalkIntake::AddFile(std::unique_ptr<TFileInfo> AFile)
{
    // Ownership came in by value, so the walk no longer owns the item, whichever answer returns.
    return FEngine.AddFile(std::move(AFile), FBatch, FRoot);
}

void TWalkIntake::SkipInvalidName(const QString& AText, const QString& APath)
{
    FEngine.SkipInvalidName(AText, APath, FRoot);
}

void TWalkIntake::SkipUnreadableFolder(const QString& APath, const QString& AReason)
{
    FEngine.SkipUnreadableFolder(APath, AReason, FRoot);
}

void TWalkIntake::SkipReplacedFolder(const QString& APath)
{
    FEngine.SkipReplacedFolder(APath, FRoot);
}

void TWalkIntake::LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel)
{
    FEngine.LeaveOut(AText, AName, ALevel, FRoot);
}
