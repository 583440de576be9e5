#pragma once

#include "Common.FolderEntry.Linux.h"

#include <QString>

#include <optional>

#include <sys/types.h>

// The freedesktop.org Trash: $XDG_DATA_HOME/Trash for the home's file system,
// and on every other mount "<top>/.Trash/<uid>" (when the administrator made a
// sticky ".Trash" there) or else "<top>/.Trash-<uid>". Each trash holds the
// items in files/ and one "<name>.trashinfo" per item in info/ with its
// original path and deletion date, so any desktop's Trash lists and restores
// what we put there, and we restore what we put there ourselves.
//
// The functions answer 0 or an errno value. They go through the file
// operations of Common.FileOps.Linux, so the faults a test installs there
// reach them too.

struct TTrashLocation
{
    QString Root;    // the trash folder, parent of files/ and info/
    QString Topdir;  // top folder of the mount for a per-volume trash; empty for the home trash
};

namespace Trash {

// $XDG_DATA_HOME/Trash (without a trailing "/").
QString HomeTrashFolder();

// Moves the file, link or folder at the absolute Path into the trash of its
// file system, under its own name or, when that is taken there, the first free
// "name.2.ext", "name.3.ext", ... TrashPath receives its new path. The item is
// never copied and nothing in the trash is ever replaced: a move that cannot
// be made fails (a file system without a usable trash included).
// With Same, the entry is moved only when, looked at after the move, it is
// still the entry the caller examined (else it goes back: ESTALE); without,
// when it is what this call examined first.
int MoveToTrash(const QString& Path, QString& TrashPath, const TSameEntry& Same = {});

// Moves the item at TrashPath back to OriginalPath, which must be free; never
// replaces anything there. Its .trashinfo entry is removed afterwards.
int RestoreFromTrash(const QString& TrashPath, const QString& OriginalPath);

// Removes the .trashinfo entry of the item that stood at TrashPath, once
// that item (ours) left the trash; a failure is logged.
void RemoveInfoOf(const QString& TrashPath);

// The .trashinfo entry that belongs to an item directly inside a trash's
// files/ folder; empty for any other path.
QString InfoFileOf(const QString& TrashPath);

// The original path recorded for an item in the trash; empty when unknown.
QString OriginalPathOf(const QString& TrashPath);

// The trash of the mount whose top folder is Topdir, created when missing.
// Exposed so the rules for per-volume trashes can be tested on any folder.
std::optional<TTrashLocation> TopdirTrash(const QString& Topdir, int& Error);

// Moves ItemPath (absolute, its folder already resolved) into the given trash.
int MoveIntoTrash(const TTrashLocation& Trash, const QString& ItemPath, QString& TrashPath);
// Moves the entry Item, whose folder is open, into the given trash, recording
// RecordedPath (absolute, its folder resolved) as where it came from; Same as
// for MoveToTrash.
int MoveEntryIntoTrash(const TTrashLocation& Trash, const TFolderEntry& Item, const QString& RecordedPath,
                       const TSameEntry& Same, QString& TrashPath);

// The N-th name tried for Name in the trash (N = 1 is Name itself), shortened
// where needed so that its .trashinfo name still fits a file name.
QString TrashNameCandidate(const QString& Name, int N);

} // namespace Trash
