#pragma once

// Whether a file read for its content is still the file its listing found,
// asked of the open file once the read is over: the same device and inode,
// and the size, modification time, change time and number of names the
// listing saw. A file written on in place during its read (its size kept)
// shows a new modification or change time; one deleted during its read, no
// name (its content can still be read through the descriptor). Either is no
// content the scan saw: its item is left out with a word, never grouped
// (TContentFile::MarkChanged).

#include "uLocalDirectory.h"

#include <QString>

#include <stdexcept>

#include <sys/stat.h>

namespace ContentChange {

// Why a file whose status is now ANow is not the one listed as AListed, or
// not as it was then; null when it is. What the listing did not record (an
// inode of 0, a size of -1, times or a number of names not known) is not
// compared.
const char* Since(const struct stat& ANow, const TListedFile& AListed);
// The same for the file open as AHandle, its status taken now. A status
// that cannot be taken is a reason too.
const char* OfOpenFile(int AHandle, const TListedFile& AListed);

} // namespace ContentChange

// Raised by a reader whose file is no longer the listed one, or changed
// since the listing; what() names the path and why. A failure of the
// system to read is a std::system_error instead.
class TContentChanged final : public std::runtime_error
{
public:
    TContentChanged(const QString& APath, const char* AWhy);
    TContentChanged(const QString& APath, const QString& AWhy);
};
