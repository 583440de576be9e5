#pragma once

// The journal of a move across devices: a copy to a temporary name beside the
// target, a rename into place, then the removal of the source. A process
// killed on the way leaves a temporary copy in the user's folder, or two
// copies; the journal, written before each step, lets the next start finish
// or undo what it left.
//
// The rule of the recovery never loses data: the source is removed only when
// the copy stands in its place, with the identity recorded when it was made
// and the source's size, and the source is still exactly the entry the move
// checked (device, inode, size and both times); a temporary copy is removed
// only when it is the one recorded (or, made but not yet recorded, still
// empty), and until the copy was in place the source was never touched but
// for its flags, which go back. Anything else is left as it is and named.
//
// One journal file per process ("move-<pid>-<start time>.journal" in the data
// folder), replaced in one rename; actions run one at a time, so it holds at most
// one move. A journal of a process that still runs is never touched. The
// move writes it through Common.MoveJournal.Record.h.

#include <QString>
#include <QStringList>

namespace MoveJournal {

// The folder the journals go to, installed by the start-up (the data
// folder); empty, the default, writes none.
void SetFolder(const QString& AFolder);
QString Folder();

// Finishes or undoes each move a process that no longer runs left in the
// journal folder, removes its journal, and answers one text per move saying
// what became of it (also logged).
QStringList RecoverInterrupted();

} // namespace MoveJournal
