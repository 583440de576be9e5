#pragma once

// The copy of a file's whole self from one descriptor to another: its
// content with its holes, then its owner, mode, extended attributes (POSIX
// ACLs live there too) and times. Every copy of a user's file goes through
// here (a move across devices and its undo, a restore from the Trash, the
// folder synchronisation), so what one keeps, all keep.
//
// The functions answer 0 or an errno value.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace FileCopy {

// Asked before each block with the offset the copy has reached (holes
// count as copied); true ends the copy with ECANCELED.
using TStopped = std::function<bool(qint64 AReached)>;

// Copies the regular file open as AIn, from its start to its size when the
// copy began, into the empty file open as AOut. Only the data the source
// holds is written: its holes stay holes (SEEK_DATA / SEEK_HOLE), so a
// sparse file takes no more room than it did. AOut ends at the source's size.
int CopyContent(int AIn, int AOut, const TStopped& AStopped = {});

// Copies every extended attribute of AIn (user.*, system.posix_acl_*, and
// the others the process may read) to AOut. An attribute the target's file
// system or our rights refuse is logged with the system's reason, naming
// AShownTarget, and the copy goes on: the answer is 0 then. Only a list that
// cannot be read answers its errno.
int CopyExtendedAttributes(int AIn, int AOut, const QString& AShownTarget);

// Gives AOut, a file or a folder, what AIn has besides its content: the
// owner where we may set it (as root), the mode (after the owner, whose
// change clears the set-id bits), the extended attributes (after the mode,
// which an ACL agrees with) and the access and modification times, last.
// A folder's times are to be copied after its entries are made: making an
// entry sets them again.
int CopyMetadata(int AIn, int AOut, const QString& AShownTarget);

} // namespace FileCopy
