#pragma once

// File icons from the desktop's own sources: the MIME database names the
// icon of a file or file type, the installed icon themes hold its pictures
// (the freedesktop icon-theme layout). Where no theme has one, a plain icon
// of our own is drawn, so a preview never stays blank for want of a theme.

#include <QImage>
#include <QString>
#include <QStringList>

// The icon names to try for a file or folder that exists, most specific
// first: the MIME type's icon, its generic icon, then a fallback of the kind
// ("folder", "text-x-generic"). Empty for a path that does not exist.
QStringList IconNamesForPath(const QString& Path);

// The icon names of a file type given as an extension ("pdf" or ".pdf") or a
// MIME type name ("application/pdf"); the generic document icon last.
QStringList IconNamesForType(const QString& Type);

// The folders searched for themes: $HOME/.icons, $XDG_DATA_HOME/icons, each
// $XDG_DATA_DIRS folder's icons, in that order.
QStringList IconThemeBaseFolders();

// The theme chain searched: the desktop's theme when the application knows
// it, then Adwaita and Breeze, each with the themes it inherits, then
// hicolor; only themes that are installed.
QStringList IconThemeChain();

// The file of the first name any theme of the chain holds, at the size
// closest to Side (a scalable picture counts as fitting its size range), then
// in the "pixmaps" folder beside each icons folder. Empty when none does.
QString FindIconFile(const QStringList& Names, int Side);

// A Side x Side icon: the theme's picture scaled to the square (aspect kept,
// centred, transparent around it), or our own drawing of a page or a folder.
QImage RenderIcon(const QStringList& Names, int Side, bool IsFolder);

// Our own icon, for when no theme has one: a page with a folded corner, or a
// folder.
QImage DrawFallbackIcon(int Side, bool IsFolder);
