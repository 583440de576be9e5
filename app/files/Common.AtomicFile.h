#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The steps of an atomic file write, named so a test can make one of them fail.
enum class TAtomicWriteStep { CreateTemp, Write, Sync, Rename };

// Test seam: answers true to make the given step fail as if the system had
// refused it. Production code passes none.
using TAtomicWriteFault = std::function<bool(TAtomicWriteStep Step)>;

// The permission bits of a file that did not exist before: readable by its
// owner only (the settings), or 0666 less the user's umask, as any program
// creates a document the user saves (scan files, reports).
enum class TNewFileMode { OwnerOnly, FromUmask };

// Replaces FileName with Data so that a crash or a failure at any point leaves
// either the old file or the new one, never a mix: the data goes to a
// temporary file in the same folder, is synced to disk, and is renamed over
// the target; the folder is synced after the rename. An existing file's
// permission bits are kept; a new file gets those NewMode names. On failure
// the temporary file is removed, the target is untouched, and the reason is
// put into ErrorText (when given).
bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText = nullptr,
                         const TAtomicWriteFault& Fault = {}, TNewFileMode NewMode = TNewFileMode::OwnerOnly);

// Writes the temporary file by its name, for a library that only writes to a
// path; answers false and the reason on failure.
using TAtomicFileProducer = std::function<bool(const QString& TempName, QString* ErrorText)>;

// As WriteFileAtomically, with the content written by Produce into the
// temporary file (created beforehand with the permission bits the target
// gets). An exception of Produce passes on, after the temporary file is gone.
bool ProduceFileAtomically(const QString& FileName, const TAtomicFileProducer& Produce, QString* ErrorText = nullptr,
                           TNewFileMode NewMode = TNewFileMode::OwnerOnly);

// Writes the temporary file through its descriptor as the content is made,
// for content too large to hold; answers false and the reason on failure.
using TAtomicFileFill = std::function<bool(int Fd, QString* ErrorText)>;

// As WriteFileAtomically, with the content written by Fill into the open
// temporary file. An exception of Fill passes on, after the temporary file is
// gone.
bool FillFileAtomically(const QString& FileName, const TAtomicFileFill& Fill, QString* ErrorText = nullptr,
                        TNewFileMode NewMode = TNewFileMode::OwnerOnly);
