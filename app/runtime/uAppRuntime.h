#pragma once

// The application's own form of Common.AppRuntime, the name fixed to the
// product. Every general function stays available through this header.

#include "Common.AppRuntime.h"
#include "uProductInfo.h"

#include <QString>
#include <QStringList>

#include <functional>

// The product name, "Korvane".
QString GetProductName();

// $XDG_DATA_HOME/Korvane/, created with mode 0700 when missing.
QString GetAppDataFolder();

// The default log folder: $XDG_STATE_HOME/Korvane/; without a home, the data
// folder followed by "Logs".
QString GetLogFolder();

// BuildAppTitle of the product name.
QString GetAppTitle();

// Where the update download is stored, before the package kind's extension:
// the data folder's "updates" folder, which holds nothing but downloads, +
// "Korvane-update".
QString GetUpdateInstallerPath();

// ---- Command line ------------------------------------------------------------

// The one switch of the application: a monitor run.
inline const QString MonitorSwitch = QStringLiteral("ddp");

enum class TPathKind { pkNone, pkFile, pkFolder };
// What stands at an absolute path. The real one follows links.
using TPathProbe = std::function<TPathKind(const QString& Path)>;
TPathKind ProbePath(const QString& Path);

// What the command line asks for.
struct TCommandLineInfo
{
    bool Monitor = false;     // the switch "ddp" is present
    // Every argument that is no switch and names an existing file or folder,
    // in order, made absolute against the current folder (another instance
    // may receive them, and the current folder may change).
    QStringList FileParams;
    // The first of FileParams that names a file, not a folder, and whose
    // path ends in ".qvlscan" (any case); empty when there is none.
    QString ScanFile;
};

// Examines Args (without the program's name); relative paths are resolved
// against CurrentFolder. Nothing here touches the file system but Probe.
TCommandLineInfo AnalyzeCommandLine(const QStringList& Args, const QString& CurrentFolder, const TPathProbe& Probe);

// Whether the resolved path Path, naming something of the given kind, is a
// scan file to open: a file whose name ends in ".qvlscan" (any case).
bool IsScanFileParam(const QString& Path, TPathKind Kind);

// Rebuilds the list of file arguments from the program's arguments; true when
// it holds at least one entry.
bool CollectFileParams();
// A copy of the list; Clear empties it afterwards.
QStringList GetFileParams(bool Clear);
void ClearFileParams();
