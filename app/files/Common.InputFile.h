#pragma once

// Files that come from outside (a scan file the user picked, a language file)
// are read only when they are regular files, and within a bound: a FIFO in
// their place would block the reader forever, a device never ends. Each is
// opened through the one door to file content (Common.ContentHandle).

#include <QByteArray>
#include <QFile>
#include <QMimeType>
#include <QString>

#include <optional>

// A read-only descriptor of ANativePath when it is a regular file, opened
// without blocking on a FIFO and, unless AFollowLinks, not through a link;
// -1 with errno set otherwise (EINVAL: not a regular file).
int OpenRegularDescriptor(const QByteArray& ANativePath, bool AFollowLinks);

// Opens AFileName (links followed) for reading when it is a regular file. A
// FIFO, socket, device or folder is refused without blocking on it. False
// with the reason in AError (when given).
bool OpenRegularFile(QFile& AFile, const QString& AFileName, QString* AError = nullptr);

// The content of a regular file of at most AMaxSize bytes; nothing, with the
// reason in AError (when given), for anything else.
std::optional<QByteArray> ReadRegularFile(const QString& AFileName, qint64 AMaxSize, QString* AError = nullptr);

// The MIME type of the file at APath: a regular file's by its name and its
// first bytes, read through the content opener; anything else (a folder, a
// pipe, a device) by what it is, without opening it.
QMimeType MimeTypeOfFile(const QString& APath);
