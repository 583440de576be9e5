#pragma once

// The container of a legacy workbook (a compound file: sectors chained by an
// allocation table, a directory of streams). Only read here, to look at the
// workbook stream before FreeXL, which believes the sizes the sheets claim.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The first stream with one of ANames (compared without regard to case, as
// the format does). Raises EImportError when the file is larger than
// AMaxSize, is no compound file, is damaged, or has no such stream.
QByteArray ReadCompoundStream(const QString& AFileName, const QStringList& ANames, qint64 AMaxSize);
