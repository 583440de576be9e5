#pragma once

// Which names of files and folders the application can carry: the walk
// takes an entry only under a name it can write into every file it makes and
// read back unchanged, and whatever reads item paths back (the scan file,
// the spreadsheet import) takes exactly those names.
//
// The scan file's item lines end at LF (a CR before it is dropped); the
// text and CSV reports and the log are lines too, the text report's columns
// are aligned with blanks that a tab would upset, and the XLSX report's XML
// holds no C0 control but tab, LF and CR, and neither U+FFFE nor U+FFFF (one
// such name made a whole report unreadable). So those are what a name
// cannot hold. Everything else that is text (DEL, the C1 controls, U+2028
// and U+2029 included) passes through every file unchanged. Bytes that are
// not UTF-8 never become a name: the listing sends them apart, since as
// text they would not lead back to the same entry.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// No character below U+0020, no U+FFFE or U+FFFF, and no "/".
bool IsCarriableName(QStringView AName);

// No character below U+0020 and no U+FFFE or U+FFFF (a path's "/" are
// allowed).
bool HasCarriableChars(QStringView AText);

// An absolute path in its clean form ("/" then names joined by single "/",
// none empty, "." or "..") whose every name is carriable.
bool IsCarriablePath(QStringView APath);
// The same for a path read as UTF-8 bytes, which must be valid UTF-8.
bool IsCarriablePath(QByteArrayView APath);

// The bytes of a name that is not UTF-8, as the log and the window show it:
// what is UTF-8 as its characters, every other byte as "\xHH" (Latin-1
// "caf\xE9"), so the user can tell which file it is; a decoder would make
// each such byte a U+FFFD, and two such names one text.
QString ShownName(QByteArrayView ABytes);
