#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

// The archive the support page prepares: the settings file (secrets
// redacted) and every "qvl*.log" of the log folder and its subfolders, each
// under its path relative to the log folder, in a zip file of the Documents
// folder. Logs are read from their files while the archive is written, one
// at a time.

// A log the archive left out, and why (the system's words).
struct TSkippedLog
{
    QString Path;
    QString Reason;
    bool operator==(const TSkippedLog&) const = default;
};

struct TSupportBundleResult
{
    QString ArchivePath;   // empty when no archive was left behind
    QString Error;         // empty on success
    std::vector<TSkippedLog> SkippedLogs;
    bool Succeeded() const { return Error.isEmpty() && !ArchivePath.isEmpty(); }
};

// "QVL.AppData.YYYYMMDD" in Folder, then " (1)", " (2)", ... : the first
// name whose ".zip" could be created exclusively. The empty file is left in
// place as the reservation, so two bundles started together never share a
// name. Empty (and Error set) when none could be created.
QString ReserveSupportArchive(const QString& Folder, const QDate& Day, QString* Error = nullptr);

// Writes the archive. SettingsFile is the settings store's file (a regular
// file of at most 16 MiB); LogFolder is searched recursively. A log that
// cannot be read, when it is listed or while the archive is written (it
// vanished meanwhile), is left out and named with why in SkippedLogs, and the rest is
// written; any other failure removes the half-written archive and is
// reported in Error.
TSupportBundleResult WriteSupportBundle(const QString& Folder, const QDate& Day, const QString& SettingsFile,
                                        const QString& LogFolder);
