#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The steps of an atomic file write, named so a test can make one of them fail.
enum class TAtomicWriteStep { CreateTemp, Write, Sync, Rename };

// Test seam: answers true to make the given step fail as if the system had
// refused it. Production code passes none.
using TAtomicWriteFault = std::function<bool(TAtomicWriteStep Step)>;

// Replaces FileName with Data so that a crash or a failure at any point leaves
// either the old file or the new one, never a mix: the data goes to a
// temporary file in the same folder, is synced to disk, and is renamed over
// the target; the folder is synced after the rename. An existing file's
// permission bits are kept; a new file is created readable by its owner only.
// On failure the temporary file is removed, the target is untouched, and the
// reason is put into ErrorText (when given).
bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText = nullptr,
                         const TAtomicWriteFault& Fault = {});
