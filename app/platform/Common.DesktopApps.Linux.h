#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The applications the desktop's MIME database offers for a file: the
// .desktop entries of the XDG applications folders whose MimeType lists the
// file's type (or one of its parent types).
struct TDesktopApplication
{
    QString Id;     // the desktop file ID, "org.example.App.desktop"
    QString Name;   // the entry's Name
    QString Exec;   // the entry's Exec line, with its field codes
    bool operator==(const TDesktopApplication&) const = default;
};

namespace CommonDesktopApps {

// The entries for the file's type, each ID once (the first folder of the
// search order wins), sorted by name.
QList<TDesktopApplication> ApplicationsFor(const QString& APath);
// The program and arguments the Exec line gives for the file: the line split
// by the desktop entry quoting rules, the file codes (%f %F %u %U) replaced
// by the path as one argument (or the path added at the end when the line has
// none), the other codes dropped. Empty for an unusable line.
QStringList CommandLineFor(const QString& AExec, const QString& APath);

} // namespace CommonDesktopApps
