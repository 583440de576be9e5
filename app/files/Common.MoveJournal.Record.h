#pragma once

// The record a move across devices writes before each of its steps
// (Common.MoveJournal.h tells the whole story).

#include "Common.FolderEntry.Linux.h"
#include "Common.MoveJournal.h"

#include <QString>

#include <optional>
#include <utility>

#include <sys/types.h>

namespace MoveJournal {

struct TMove
{
    enum class TStage { stCopying, stPlaced };
    TStage Stage = TStage::stCopying;
    QString Source;
    // The source as the move checked it, links not followed.
    TEntryFacts SourceFacts;
    QString Target;
    // The temporary copy beside the target (its name chosen before it is made).
    QString Temp;
    // The copy's device and inode once it is made.
    std::optional<std::pair<dev_t, ino_t>> Copy;
    // The immutable and append-only flags cleared on the source for the move.
    int Protection = 0;
};

// This process's journal of the move in progress; removed when the object
// goes, whatever became of the move. Does nothing without a folder.
class TRecord final
{
public:
    TRecord() = default;
    ~TRecord();
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    // Records the move as it stands now. A journal that cannot be written is
    // logged; the move goes on, as safe as it is without one.
    void Write(const TMove& AMove);

private:
    QString FFile;
};

} // namespace MoveJournal
