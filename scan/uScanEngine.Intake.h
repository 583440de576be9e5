#pragma once

// The intake a walk reports to: the engine, with the context of one folder
// visit.

#include "uScanTypes.Scanner.h"

#include <QString>

#include <memory>

class TScanEngine;

// Forwards what a walk reports to AEngine with the visit's context: ABatch,
// where a parallel walk gathers the folder's items (null: straight into the
// engine's list), and ARoot, the display name of the folder the user listed
// whose visit this is (null: a folder below one, or no visit at all), named
// when it is left out. Both outlive the intake. Made without them, it is the
// intake of whatever lists outside a folder visit (a loaded scan's files).
class TWalkIntake final : public IWalkIntake
{
public:
    explicit TWalkIntake(TScanEngine& AEngine, TFileList* ABatch = nullptr, const QString* ARoot = nullptr)
        : FEngine(AEngine), FBatch(ABatch), FRoot(ARoot)
    {
    }

    bool AddFile(std::unique_ptr<TFileInfo> AFile) override;
    void SkipInvalidName(const QString& AText, const QString& APath) override;
    void SkipUnreadableFolder(const QString& APath, const QString& AReason) override;
    void SkipReplacedFolder(const QString& APath) override;
    void LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel) override;

private:
    TScanEngine& FEngine;
    TFileList* const FBatch;
    const QString* const FRoot;
};
