#pragma once

// A concrete local scanner, real trees on disk and what the tests compare
// them by, for the tests of the local scanner base and its file actions.

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "TestEnvironment.h"
#include "TestMounts.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <memory>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace local_test {

// The smallest concrete local scanner: plain local files.
class TTestScanner : public TScannerLocal
{
public:
    TTestScanner() { Activate(); }
    TLocalFileClass GetFileClass(const QString&, const TDirRecord&) override { return LocalFileClass<TLocalFile>(); }
};

inline QString Canonical(const QString& APath)
{
    return QFileInfo(APath).canonicalFilePath();
}

// A fresh folder with its links resolved, so expected paths are exact.
inline QString MakeTree(const QString& AHint = QStringLiteral("tree"))
{
    return Canonical(korvane::test::MakeTempFolder(AHint));
}

inline void StartLog()
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder(), 0,
                        TLogLevel::All);
}

// Everything logged so far.
inline QString LogText()
{
    AppLog().Commit();
    const QString file = AppLog().LogFileName();
    if (file.isEmpty())
        return {};  // nothing written since the log was started
    const QByteArray raw = korvane::test::ReadFile(file);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}

// An item for the file at APath as a listing would make it.
inline std::unique_ptr<TLocalFile> MakeItem(const QString& APath)
{
    TDirRecord record;
    if (LocalDirectory::ReadRecord(APath, record) != 0)
        return nullptr;
    return std::make_unique<TLocalFile>(APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1), record);
}

inline bool MakeSymlink(const QString& ATarget, const QString& ALink)
{
    return ::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALink).constData()) == 0;
}

inline bool MakeHardLink(const QString& AFile, const QString& ALink)
{
    return ::link(QFile::encodeName(AFile).constData(), QFile::encodeName(ALink).constData()) == 0;
}

inline bool Lexists(const QString& APath)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

// Every entry below ARoot, links not followed: its kind, content or link
// target, and link count. Two equal snapshots are the same tree to the byte.
inline std::map<QString, QByteArray> Snapshot(const QString& ARoot)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(ARoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0)
            continue;
        QByteArray value;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(native.constData(), target, sizeof target);
            value = "link:" + QByteArray(target, n < 0 ? 0 : n);
        } else if (S_ISDIR(st.st_mode)) {
            value = "folder";
        } else {
            value = "file(" + QByteArray::number(static_cast<qulonglong>(st.st_nlink)) + "):" + korvane::test::ReadFile(path);
        }
        entries[path.mid(ARoot.size())] = value;
    }
    return entries;
}

// Installs fault hooks for the scope.
class TFaults
{
public:
    TFaults() : FScope(FFaults) {}
    TFileOpsFaults& operator*() { return FFaults; }
    TFileOpsFaults* operator->() { return &FFaults; }

private:
    TFileOpsFaults FFaults;
    TFileOpsFaults::TScope FScope;
};

// A bind mount of ASource on ATarget for the object's lifetime (tests run as
// root); Active() is false where the system refuses.
class TBindMount
{
public:
    TBindMount(const QString& ASource, const QString& ATarget) : FTarget(QFile::encodeName(ATarget))
    {
        FActive = ::mount(QFile::encodeName(ASource).constData(), FTarget.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~TBindMount()
    {
        if (FActive)
            ::umount2(FTarget.constData(), MNT_DETACH);
    }
    TBindMount(const TBindMount&) = delete;
    TBindMount& operator=(const TBindMount&) = delete;
    bool Active() const { return FActive; }

private:
    QByteArray FTarget;
    bool FActive = false;
};

using korvane::test::TTestOverlay;

// Prepares AScanner as the engine does when a scan starts: with the request
// the settings make now.
inline void PrepareScan(TScanner& AScanner)
{
    AScanner.Prepare(MakeScanRequest(AppSettings(), ScanEngine().ScanSettings(), ScanEngine().CurrentScanMode()));
}

// The work a test's hashing is done for: the application's engine, with the
// hash cache as a user has it (on) unless asked otherwise, in ABatch if given.
inline TContentWork TestWork(Parallel::TWorkBatch* ABatch = nullptr, bool AHashCache = true)
{
    return TContentWork(ScanEngine(), AHashCache, ABatch);
}

// The include paths of the engine's scan configuration.
inline void ScanEngineRoots(const QStringList& ARoots)
{
    TScanConfig config;
    config.IncludePaths = ARoots;
    ScanEngine().UpdateScanSettings(config);
}

// The empty-folder pass of the resolve actions, as the engine runs it over
// the folders of the handled items: deepest first, each upwards until the
// scanner's folder has no parent.
inline QStringList RunEmptyFolderPass(TScanner& AScanner, QStringList AFolders)
{
    QStringList removed;
    AFolders.sort();
    AFolders.removeDuplicates();
    for (auto it = AFolders.crbegin(); it != AFolders.crend(); ++it) {
        std::unique_ptr<TFolder> folder = AScanner.GetFolderByName(*it);
        while (folder) {
            if (folder->Exists() && folder->IsEmpty() && folder->Delete())
                removed << folder->Name();
            folder = folder->Parent();
        }
    }
    return removed;
}

} // namespace local_test
