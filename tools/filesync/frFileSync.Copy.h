#pragma once

#include "frFileSync.Compare.h"
#include "frFileSync.Selection.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The copies between the two compared trees.

// ---- Test seam ---------------------------------------------------------------
//
// Asked after each block a copy writes, with the path the file is copied to,
// the bytes written so far and the run's cancel flag: a test holds the worker
// there, or changes the trees between the blocks. Only one object is
// installed at a time; production code never installs one.
class TFileSyncFaults
{
public:
    std::function<void(const QString& ATarget, qint64 ADone, const std::atomic<bool>& ACancel)> OnBlock;

    static TFileSyncFaults* Current();

    class TScope final
    {
    public:
        explicit TScope(TFileSyncFaults& AFaults);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TFileSyncFaults* FPrevious;
    };
};

// The tool's copy of one file: the content of the regular file open as AIn,
// holes kept, into the new, empty file open as AOut, block by block, then
// AIn's owner (where we may set it), mode, extended attributes and times,
// synced to disk. Answers 0; ECANCELED when ACancel was set between two
// blocks; ESTALE when the file is not AExpectedSize bytes long or is cut
// shorter meanwhile (it is being written); or the errno of the failure.
// AOnBlock hears the bytes copied after each block; an attribute the target
// refuses is logged naming AShownTarget.
int CopyFileInto(int AIn, int AOut, qint64 AExpectedSize, const std::atomic<bool>& ACancel,
                 const std::function<void(qint64 ADone)>& AOnBlock, const QString& AShownTarget);

// What one copy run did: files and folders copied, and every entry it left
// alone with the reason ("path: reason").
struct TCopyOutcome
{
    int Copied = 0;
    QStringList Problems;
    bool Canceled = false;
};

// Copies the checked entries of one panel into the other panel's tree. Every
// folder it enters is opened relative to the one above it without following
// links and must be the folder the comparison saw (or one this copy made), so
// nothing is written outside the two roots. A file is copied to a temporary
// file in the target folder, synced, and put in place; a file changed on
// either side since the comparison (device, inode, size and both times), or a
// target that is the source itself, is skipped and reported with its cause.
// The folders it makes take the source folder's mode, owner and times once
// their contents are in. A cancel stops between two blocks of a file.
class TOneWayCopy final
{
public:
    TOneWayCopy(const TComparisonResult& AComparison, const std::atomic<bool>& ACancel,
                IFileSyncReport* AReport = nullptr);
    ~TOneWayCopy();

    void Run(TWhichPanel ASourcePanel, TCopyOutcome& AOutcome);

    // Prefix of the temporary files a copy writes beside its target.
    static inline const QString TempPrefix = TFolderComparison::TempPrefix;

private:
    struct TTree;
    struct TProgress;

    // Opens the folder ARelative ("" for the root) of ATree, making missing
    // ones (with mode 0700 until they are finished) when AMake. Empty, or why not.
    QString Enter(TTree& ATree, const QString& ARelative, bool AMake);
    // Why no folder can be made at ARelative of the target, or empty.
    QString WhyNoFolder(const TTree& ATree, const QString& ARelative) const;
    QString CopyFolder(TTree& ASource, TTree& ATarget, const QString& ARelative);
    QString CopyFile(TTree& ASource, TTree& ATarget, const TFSObjectInformation& AEntry, const QString& ARelative,
                     TProgress& AProgress);
    // Gives the folders made their source folder's mode, owner and times.
    void FinishFolders(TTree& ASource, TTree& ATarget, TCopyOutcome& AOutcome);

    const TComparisonResult& FComparison;
    const std::atomic<bool>& FCancel;
    IFileSyncReport* FReport;
    // Each panel's entries by their path below its root.
    std::array<QHash<QString, const TFSObjectInformation*>, 2> FEntries;
    bool FCanceledInFile = false;
};
