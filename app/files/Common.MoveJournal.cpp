#include "Common.MoveJournal.Record.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "Common.InputFile.h"
#include "uPlatformUtils.Linux.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace MoveJournal {

namespace {

std::mutex GLock;
QString GFolder;

constexpr qint64 MaxJournalSize = 1 << 16;

QString JoinPath(const QString& AFolder, const QString& AName)
{
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder + AName : AFolder + QLatin1Char('/') + AName;
}

// The start time of the process (field 22 of /proc/<pid>/stat): with the pid
// it names one process, never a later one that got the same number.
QString ProcessStart(pid_t APid)
{
    const std::optional<QByteArray> stat =
        ReadRegularFile(QStringLiteral("/proc/%1/stat").arg(APid), MaxJournalSize);
    if (!stat)
        return QString();
    // The name in parentheses may hold spaces and parentheses itself.
    const QList<QByteArray> fields = stat->mid(stat->lastIndexOf(')') + 2).split(' ');
    constexpr int StartTime = 22 - 3;  // the fields after the name begin with the third
    return fields.size() > StartTime ? QString::fromLatin1(fields[StartTime]) : QString();
}

QByteArray PathValue(const QString& APath)
{
    return FileOps::NativePath(APath).toPercentEncoding("/");
}

QString PathOf(const QByteArray& AValue)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(AValue));
}

QByteArray Encode(const TMove& AMove)
{
    const TEntryFacts& f = AMove.SourceFacts;
    QByteArray text = "[Move]\n";
    const auto put = [&](const char* AKey, const QByteArray& AValue) { text += AKey + ('=' + AValue) + '\n'; };
    const auto number = [&](const char* AKey, auto AValue) { put(AKey, QByteArray::number(AValue)); };
    put("Stage", AMove.Stage == TMove::TStage::stPlaced ? "placed" : "copying");
    put("Source", PathValue(AMove.Source));
    number("SourceMode", static_cast<qulonglong>(f.EntryMode));
    number("SourceDevice", static_cast<qulonglong>(f.EntryDevice));
    number("SourceInode", static_cast<qulonglong>(f.EntryInode));
    number("SourceChangedNs", static_cast<qlonglong>(f.EntryChangedNs));
    number("SourceSize", static_cast<qlonglong>(f.Size));
    number("SourceModifiedNs", static_cast<qlonglong>(f.ModifiedNs));
    put("Target", PathValue(AMove.Target));
    put("Temp", PathValue(AMove.Temp));
    if (AMove.Copy) {
        number("CopyDevice", static_cast<qulonglong>(AMove.Copy->first));
        number("CopyInode", static_cast<qulonglong>(AMove.Copy->second));
    }
    number("Protection", AMove.Protection);
    return text;
}

std::optional<TMove> Decode(const QByteArray& AText)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : AText.split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            values.insert(line.left(at), line.mid(at + 1));
    }
    bool ok = true;
    const auto unsignedOf = [&](const char* AKey) {
        bool good = false;
        const qulonglong value = values.value(AKey).toULongLong(&good);
        ok = ok && good;
        return value;
    };
    const auto signedOf = [&](const char* AKey) {
        bool good = false;
        const qlonglong value = values.value(AKey).toLongLong(&good);
        ok = ok && good;
        return value;
    };
    TMove move;
    const QByteArray stage = values.value("Stage");
    move.Stage = stage == "placed" ? TMove::TStage::stPlaced : TMove::TStage::stCopying;
    move.Source = PathOf(values.value("Source"));
    move.Target = PathOf(values.value("Target"));
    move.Temp = PathOf(values.value("Temp"));
    TEntryFacts& f = move.SourceFacts;
    f.EntryMode = static_cast<mode_t>(unsignedOf("SourceMode"));
    f.EntryDevice = static_cast<dev_t>(unsignedOf("SourceDevice"));
    f.EntryInode = static_cast<ino_t>(unsignedOf("SourceInode"));
    f.EntryChangedNs = signedOf("SourceChangedNs");
    f.Size = signedOf("SourceSize");
    f.ModifiedNs = signedOf("SourceModifiedNs");
    f.Mode = f.EntryMode;
    f.Device = f.EntryDevice;
    f.Inode = f.EntryInode;
    move.Protection = static_cast<int>(signedOf("Protection"));
    if (values.contains("CopyDevice"))
        move.Copy = std::make_pair(static_cast<dev_t>(unsignedOf("CopyDevice")),
                                   static_cast<ino_t>(unsignedOf("CopyInode")));
    const bool named = move.Source.startsWith(QLatin1Char('/')) && move.Target.startsWith(QLatin1Char('/'))
                       && move.Temp.startsWith(QLatin1Char('/'));
    if (!ok || !named || (stage != "placed" && stage != "copying"))
        return std::nullopt;
    return move;
}

// Replaces AFile with AText in one rename, so a kill at any point leaves the
// old journal or the new one. Not synced to disk: what the journal answers
// is a killed process, which leaves the page cache behind, and three syncs
// cost a move 10 to 30 ms more on an SSD (measured 32 ms median on a loaded
// machine). A power cut that takes an unsynced journal leaves at worst a
// second copy or a temporary one, never a loss: the copy itself is synced
// before it goes into place, and the source goes only after.
int ReplaceJournal(const QString& AFile, const QByteArray& AText)
{
    const QByteArray file = FileOps::NativePath(AFile);
    const QByteArray temp = file + ".new";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    for (qsizetype done = 0; err == 0 && done < AText.size();) {
        const ssize_t put = ::write(fd, AText.constData() + done, static_cast<size_t>(AText.size() - done));
        if (put < 0 && errno != EINTR)
            err = errno;
        else if (put > 0)
            done += put;
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.constData(), file.constData()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temp.constData());
    return err;
}

bool IsEntry(const TEntryFacts& AFacts, dev_t ADevice, ino_t AInode)
{
    return AFacts.EntryDevice == ADevice && AFacts.EntryInode == AInode;
}

// The source where the killed move left it: at its name, or renamed aside
// (".korvane-<pid>-<n>.del") by the removal that had begun. None when neither
// holds the source's inode.
std::optional<TFolderEntry> FindSource(const TMove& AMove, pid_t APid, bool& AAside)
{
    const TEntryFacts& source = AMove.SourceFacts;
    AAside = false;
    TFolderEntry entry(AMove.Source);
    TEntryFacts now;
    if (entry.Examine(now) == 0 && IsEntry(now, source.EntryDevice, source.EntryInode))
        return entry;
    const QString prefix = QStringLiteral(".korvane-%1-").arg(APid);
    const QStringList aside = QDir(FileOps::ParentOf(AMove.Source))
                                  .entryList({prefix + QStringLiteral("*.del")},
                                             QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : aside) {
        const TFolderEntry candidate = entry.Sibling(name);
        if (candidate.Examine(now) == 0 && IsEntry(now, source.EntryDevice, source.EntryInode)) {
            AAside = true;
            return candidate;
        }
    }
    return std::nullopt;
}

void PutProtectionBack(const TFolderEntry& AEntry, dev_t ADevice, ino_t AInode, int AProtection)
{
    if (AProtection != 0)
        PlatformUtilsLinux::AddProtection(AEntry, ADevice, AInode, AProtection);
}

QString FinishOrUndo(const TMove& AMove, pid_t APid)
{
    const TEntryFacts& checked = AMove.SourceFacts;
    bool aside = false;
    const std::optional<TFolderEntry> source = FindSource(AMove, APid, aside);
    const TFolderEntry target(AMove.Target);
    TEntryFacts copy;
    const bool copyInPlace = AMove.Stage == TMove::TStage::stPlaced && AMove.Copy && target.Examine(copy) == 0
                             && IsEntry(copy, AMove.Copy->first, AMove.Copy->second)
                             && (copy.IsSymLink() || copy.Size == checked.Size);
    if (copyInPlace) {
        PutProtectionBack(target, copy.EntryDevice, copy.EntryInode, AMove.Protection);
        if (!source)
            return QStringLiteral("An interrupted move was finished: ") + AMove.Source + QStringLiteral(" is now ")
                   + AMove.Target;
        TEntryFacts now;
        // At its own name it must be the very entry checked; renamed aside, the
        // rename of the removal gave it a new change time.
        const bool unchanged = source->Examine(now) == 0 && FolderEntry::SameAs(checked)(*source)
                               && (aside || now.EntryChangedNs == checked.EntryChangedNs);
        const int err = unchanged ? FolderEntry::Remove(*source, FolderEntry::SameAs(checked)) : ESTALE;
        if (err == 0 || err == ENOENT)
            return QStringLiteral("An interrupted move was finished: ") + AMove.Source + QStringLiteral(" is now ")
                   + AMove.Target;
        if (aside)
            FolderEntry::Move(*source, TFolderEntry(AMove.Source), FolderEntry::SameAs(now));
        return QStringLiteral("An interrupted move left two copies, both kept: ") + AMove.Source
               + QStringLiteral(" (changed since the move began) and ") + AMove.Target;
    }

    // The copy never stood in place (or is not ours any more): the source stays.
    QString text = QStringLiteral("An interrupted move was undone: ") + AMove.Source
                   + QStringLiteral(" stays where it was");
    if (source) {
        TEntryFacts now;
        if (aside && source->Examine(now) == 0
            && FolderEntry::Move(*source, TFolderEntry(AMove.Source), FolderEntry::SameAs(now)) != 0)
            text = QStringLiteral("An interrupted move was undone: ") + AMove.Source + QStringLiteral(" is kept as ")
                   + source->Path();
        PutProtectionBack(aside ? TFolderEntry(AMove.Source) : *source, checked.EntryDevice, checked.EntryInode,
                          AMove.Protection);
    }
    if (AMove.Stage == TMove::TStage::stPlaced) {
        if (target.Examine(copy) == 0)
            text += QStringLiteral("; ") + AMove.Target + QStringLiteral(" is not the copy it made and stays");
        return text;
    }
    const TFolderEntry temp(AMove.Temp);
    TEntryFacts made;
    const int status = temp.Examine(made);
    if (status == ENOENT)
        return text;
    // Recorded as made, or made and not yet recorded: then nothing was written to it.
    const bool ours = status == 0
                      && (AMove.Copy ? IsEntry(made, AMove.Copy->first, AMove.Copy->second)
                                     : made.IsFile() && made.Size == 0 && made.LinkCount == 1);
    if (ours && FolderEntry::Remove(temp, FolderEntry::SameAs(made)) == 0)
        return text + QStringLiteral("; its unfinished copy ") + AMove.Temp + QStringLiteral(" was removed");
    return text + QStringLiteral("; ") + AMove.Temp + QStringLiteral(" is not the copy it made and stays");
}

// The process that wrote the journal AName ("move-<pid>-<start>.journal"):
// its pid once it no longer runs, -1 while it runs, 0 when the name says none.
pid_t WriterPid(const QString& AName)
{
    const QStringList parts = AName.chopped(8).split(QLatin1Char('-'));  // "move", pid, start
    bool numbered = false;
    const pid_t pid = parts.size() == 3 ? static_cast<pid_t>(parts[1].toInt(&numbered)) : 0;
    if (!numbered || pid <= 0)
        return 0;
    return !parts[2].isEmpty() && ProcessStart(pid) == parts[2] ? -1 : pid;
}

} // namespace

void SetFolder(const QString& AFolder)
{
    std::lock_guard guard(GLock);
    GFolder = AFolder;
}

QString Folder()
{
    std::lock_guard guard(GLock);
    return GFolder;
}

TRecord::~TRecord()
{
    if (!FFile.isEmpty())
        QFile::remove(FFile);
}

void TRecord::Write(const TMove& AMove)
{
    if (FFile.isEmpty()) {
        const QString folder = Folder();
        if (folder.isEmpty())
            return;
        if (const int err = FileOps::MakePrivateFolders(folder)) {
            AppLog().WriteLog(QStringLiteral("Failed to write the journal of a move: ") + folder + QLatin1Char('\n')
                                  + QString::fromLocal8Bit(std::strerror(err)),
                              TLogLevel::Warnings);
            return;
        }
        FFile = JoinPath(folder, QStringLiteral("move-%1-%2.journal")
                                                .arg(::getpid())
                                                .arg(ProcessStart(::getpid())));
    }
    if (const int err = ReplaceJournal(FFile, Encode(AMove)))
        AppLog().WriteLog(QStringLiteral("Failed to write the journal of a move: ") + FFile + QLatin1Char('\n')
                              + QString::fromLocal8Bit(std::strerror(err)),
                          TLogLevel::Warnings);
}

QStringList RecoverInterrupted()
{
    QStringList done;
    const QString folder = Folder();
    if (folder.isEmpty())
        return done;
    // A new state a kill cut short before its rename: nothing of it counts.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("move-*.journal.new")}, QDir::Files))
        if (WriterPid(name.chopped(4)) > 0)
            QFile::remove(JoinPath(folder, name));
    const QStringList journals = QDir(folder).entryList({QStringLiteral("move-*.journal")}, QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        const pid_t pid = WriterPid(name);
        if (pid < 0)
            continue;  // its process still runs
        const QString file = JoinPath(folder, name);
        const std::optional<QByteArray> text = ReadRegularFile(file, MaxJournalSize);
        const std::optional<TMove> move = text ? Decode(*text) : std::nullopt;
        if (!move) {
            AppLog().WriteLog(QStringLiteral("Removed a damaged journal of a move: ") + file, TLogLevel::Warnings);
            QFile::remove(file);
            continue;
        }
        QString result;
        try {
            result = FinishOrUndo(*move, pid);
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QStringLiteral("Failed to recover an interrupted move of ") + move->Source, e);
            continue;  // the journal stays for the next start
        }
        AppLog().WriteLog(result, TLogLevel::Warnings);
        done << result;
        QFile::remove(file);
    }
    return done;
}

} // namespace MoveJournal
