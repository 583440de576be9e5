/*
 * Moves entries into a trash folder made of "files" and "info", and brings them back. MoveToTrash
 * resolves the item's parent folder, lets TrashFor choose a trash by device, and hands over to
 * MoveEntryIntoTrash, which writes the info file before it moves the item. The two share one name,
 * and that is how InfoFileOf later gets from a trashed item to its info file, for OriginalPathOf
 * to read and RemoveInfoOf to delete. RestoreFromTrash drops the info file only once the item has
 * left the trash. Failures travel as errno values, with 0 for success.
 */
#include "Common.Trash.Linux.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.InputFile.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

constexpr int kMaxNameAttempts = 10'000;
const QString kInfoSuffix = QStringLiteral(".trashinfo");

// The test matters for a mount top of "/", where ".Trash" must give "/.Trash" and not "//.Trash".
QString Join(const QString& Folder, const QString& Name)
{
    return Folder.endsWith(QLatin1Char('/')) ? Folder + Name : Folder + QLatin1Char('/') + Name;
}

QString CanonicalFolder(const QString& Folder, int& Error)
{
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(FileOps::NativePath(Folder).constData(), nullptr),
                                                     &std::free);
    if (!real) {
        Error = errno;
        return QString();
    }
    Error = 0;
    return QFile::decodeName(real.get());
}

// A folder we made (or found) for our own use: a real folder, not a link,
// owned by us. Anything else in its place is someone else's and not used.
int EnsureOwnFolder(const QString& Folder)
{
    const QByteArray path = FileOps::NativePath(Folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    // lstat, because a link to a folder must be seen as a link and fail the test below.
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return EPERM;
    return 0;
}

int EnsureTrashFolders(const QString& Root)
{
    if (const int err = EnsureOwnFolder(Join(Root, QStringLiteral("files"))))
        return err;
    return EnsureOwnFolder(Join(Root, QStringLiteral("info")));
}

std::optional<TTrashLocation> HomeTrash(int& Error)
{
    const QString root = HomeTrashFolder();
    Error = FileOps::MakePrivateFolders(Join(root, QStringLiteral("files")));
    if (Error == 0)
        Error = FileOps::MakePrivateFolders(Join(root, QStringLiteral("info")));
    if (Error != 0)
        return std::nullopt;
    // The empty Topdir marks the home trash; InfoText then records the full path.
    return TTrashLocation{root, QString()};
}

// The top folder of the mount that holds Folder (canonical): the highest
// ancestor still on the same device.
QString MountTop(const QString& Folder, dev_t Device)
{
    QString top = Folder;
    // From "/mnt/usb/a" the climb reaches "/mnt/usb" and stops there when "/mnt" is on another
    // device. A parent that cannot be examined ends it as well.
    while (top != QLatin1String("/")) {
        const QString parent = FileOps::ParentOf(top);
        struct stat st {};
        if (::stat(FileOps::NativePath(parent).constData(), &st) != 0 || st.st_dev != Device)
            break;
        top = parent;
    }
    return top;
}

std::optional<TTrashLocation> TrashFor(const QString& Folder, dev_t Device, int& Error)
{
    const QString dataHome = FileOps::ParentOf(HomeTrashFolder());
    // The folder above the home trash is made first so that its device can be read. If that fails,
    // or the device differs from the item's, the trash at the top of the item's own mount is used.
    if (FileOps::MakePrivateFolders(dataHome) == 0) {
        struct stat home {};
        if (::stat(FileOps::NativePath(dataHome).constData(), &home) == 0 && home.st_dev == Device)
            return HomeTrash(Error);
    }
    return TopdirTrash(MountTop(Folder, Device), Error);
}

QByteArray InfoText(const TTrashLocation& Trash, const QString& ItemPath)
{
    // A per-volume trash records the path relative to its mount, so the entry
    // stays right when the volume is mounted elsewhere.
    QString recorded = ItemPath;
    // Cuts the mount and the slash after it: "/mnt/usb" has 8 characters, so "/mnt/usb/a/b" is
    // taken from 9 on and gives "a/b". The root "/" is itself that slash, and 2 would cost a
    // letter of the name.
    if (!Trash.Topdir.isEmpty())
        recorded = ItemPath.mid(Trash.Topdir == QLatin1String("/") ? 1 : Trash.Topdir.size() + 1);
    // Percent-encoding works on the file name's raw bytes, so a line break in a name becomes %0A
    // and cannot end the Path line early.
    return QByteArrayLiteral("[Trash Info]\nPath=") + FileOps::NativePath(recorded).toPercentEncoding("/")
           + QByteArrayLiteral("\nDeletionDate=")
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
           + QByteArrayLiteral("\n");
}

int WriteAll(int Fd, const QByteArray& Data)
{
    for (qsizetype done = 0; done < Data.size();) {
        // write may take only part of the data; the loop goes on from where it stopped, and starts
        // again when a signal interrupted it.
        const ssize_t put = ::write(Fd, Data.constData() + done, static_cast<size_t>(Data.size() - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += put;
    }
    return 0;
}

bool IsTrashRoot(const QString& Root)
{
    const QString name = FileOps::NameOf(Root);
    return Root == HomeTrashFolder() || name.startsWith(QLatin1String(".Trash-"))
           || FileOps::NameOf(FileOps::ParentOf(Root)) == QLatin1String(".Trash");
}

} // namespace

QString HomeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

std::optional<TTrashLocation> TopdirTrash(const QString& Topdir, int& Error)
{
    const QString uid = QString::number(::getuid());
    const QString shared = Join(Topdir, QStringLiteral(".Trash"));
    struct stat st {};
    // The shared ".Trash" counts only when the administrator made it a real,
    // sticky folder; otherwise anyone could have placed it to catch our files.
    if (::lstat(FileOps::NativePath(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && (st.st_mode & S_ISVTX) != 0) {
        const QString root = Join(shared, uid);
        // A failure here is not reported: the code goes on to the user's own ".Trash-" folder, and
        // only that attempt's error reaches the caller.
        if (EnsureOwnFolder(root) == 0 && EnsureTrashFolders(root) == 0) {
            Error = 0;
            return TTrashLocation{root, Topdir};
        }
    }
    const QString root = Join(Topdir, QStringLiteral(".Trash-") + uid);
    Error = EnsureOwnFolder(root);
    if (Error == 0)
        Error = EnsureTrashFolders(root);
    if (Error != 0)
        return std::nullopt;
    return TTrashLocation{root, Topdir};
}

QString TrashNameCandidate(const QString& Name, int N)
{
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    // A leading dot or a very long "extension" is part of the name itself.
    const bool hasExt = dot > 0 && Name.size() - dot <= 32;
    QString stem = hasExt ? Name.left(dot) : Name;
    // The number goes before the extension: "photo.jpg" with N = 2 gives "photo.2.jpg", while
    // ".bashrc" has no extension here and gives ".bashrc.2". N = 1 adds no number.
    const QString suffix = (N > 1 ? QLatin1Char('.') + QString::number(N) : QString()) + (hasExt ? Name.mid(dot) : QString());
    const qsizetype room = NAME_MAX - FileOps::NativePath(kInfoSuffix).size();
    // Only the stem is shortened, so number and extension survive. The limit counts bytes and
    // leaves room for the info suffix: of 255, 245 remain, and with ".2.txt" a stem of 300 letters
    // "a" is cut to 239.
    while (!stem.isEmpty() && FileOps::NativePath(stem + suffix).size() > room) {
        stem.chop(1);
        // Chopping the second half of a surrogate pair leaves the first alone, which is no
        // character, so it goes too.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + suffix;
}

int MoveIntoTrash(const TTrashLocation& Trash, const QString& ItemPath, QString& TrashPath)
{
    TrashPath.clear();
    const TFolderEntry item(ItemPath);
    TEntryFacts examined;
    if (const int err = item.Examine(examined))
        return err;
    return MoveEntryIntoTrash(Trash, item, ItemPath, FolderEntry::SameAs(examined), TrashPath);
}

int MoveEntryIntoTrash(const TTrashLocation& Trash, const TFolderEntry& Item, const QString& RecordedPath,
                       const TSameEntry& Same, QString& TrashPath)
{
    TrashPath.clear();
    const QString name = FileOps::NameOf(RecordedPath);
    const QByteArray info = InfoText(Trash, RecordedPath);
    const TFolderEntry files(Join(Trash.Root, QStringLiteral("files")), name);
    // Tested before any info file exists, so a return here leaves nothing to clean up.
    if (files.Error() != 0)
        return files.Error();
    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const QString candidate = TrashNameCandidate(name, n);
        const QString infoPath = Join(Trash.Root, QStringLiteral("info/") + candidate + kInfoSuffix);
        const QByteArray infoNative = FileOps::NativePath(infoPath);
        // The entry is created first and exclusively: it reserves the name
        // against any other program trashing at the same moment.
        const int fd = ::open(infoNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name leads to the next number; another error would not be cured by a
            // different name.
            if (errno == EEXIST)
                continue;
            return errno;
        }
        int err = WriteAll(fd, info);
        // A failed write may show only at close, so its error counts unless an earlier one is
        // already held.
        if (::close(fd) != 0 && err == 0)
            err = errno;
        if (err == 0) {
            const TFolderEntry target = files.Sibling(candidate);
            err = FolderEntry::Move(Item, target, Same);
            if (err == 0) {
                TrashPath = target.Path();
                return 0;
            }
        }
        ::unlink(infoNative.constData());  // our own reservation
        // EEXIST here means "files" holds the name although "info" did not. The reservation has
        // been removed, and the next number is tried.
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

int MoveToTrash(const QString& Path, QString& TrashPath, const TSameEntry& Same)
{
    TrashPath.clear();
    // A non-zero answer from the hook is returned before anything is touched; 0 lets the move go
    // ahead.
    if (const TFileOpsFaults* faults = TFileOpsFaults::Current(); faults && faults->OnTrash)
        if (const int fault = faults->OnTrash(Path))
            return fault;
    const QString name = FileOps::NameOf(Path);
    if (!Path.startsWith(QLatin1Char('/')) || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return EINVAL;
    // The entry is moved from the folder held open since it was examined.
    const TFolderEntry entry(Path);
    TEntryFacts item;
    if (const int err = entry.Examine(item))
        return err;

    int err = 0;
    // Only the parent is resolved. Were the whole path resolved, a link would be replaced by its
    // target, and the target's path would be recorded.
    const QString folder = CanonicalFolder(FileOps::ParentOf(Path), err);
    if (err != 0)
        return err;
    struct stat folderStat {};
    if (::fstat(entry.FolderFd(), &folderStat) != 0)
        return errno;
    const QString itemPath = Join(folder, name);

    const std::optional<TTrashLocation> trash = TrashFor(folder, folderStat.st_dev, err);
    if (!trash)
        return err != 0 ? err : EXDEV;
    // Neither the trash itself, a folder holding it, nor what is already in it.
    const QString root = trash->Root;
    // The slash added to each prefix keeps a neighbour apart: "/x/Trash2" does not count as lying
    // in "/x/Trash".
    if (itemPath == root || root.startsWith(itemPath + QLatin1Char('/'))
        || itemPath.startsWith(root + QLatin1Char('/')))
        return EINVAL;
    // The caller's own check of identity goes first; without one, the entry must still be the one
    // examined above.
    return MoveEntryIntoTrash(*trash, entry, itemPath, Same ? Same : FolderEntry::SameAs(item), TrashPath);
}

QString InfoFileOf(const QString& TrashPath)
{
    const QString files = FileOps::ParentOf(TrashPath);
    // Only a direct child of "files" has an info file. For "/mnt/usb/.Trash-1000/files/a.txt" it
    // is "/mnt/usb/.Trash-1000/info/a.txt.trashinfo"; something deeper inside a trashed folder
    // gives an empty string.
    if (FileOps::NameOf(files) != QLatin1String("files"))
        return QString();
    const QString root = FileOps::ParentOf(files);
    if (!IsTrashRoot(root))
        return QString();
    return Join(root, QStringLiteral("info/") + FileOps::NameOf(TrashPath) + kInfoSuffix);
}

QString OriginalPathOf(const QString& TrashPath)
{
    const QString infoPath = InfoFileOf(TrashPath);
    // Anyone may put a pipe there; a path percent-encoded takes a few pages.
    constexpr qint64 MaxInfoSize = 1 << 20;
    const std::optional<QByteArray> info = infoPath.isEmpty() ? std::nullopt : ReadRegularFile(infoPath, MaxInfoSize);
    if (!info)
        return QString();
    bool inGroup = false;
    for (const QByteArray& rawLine : info->split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Any other group header switches the flag off again, so a Path line outside "[Trash
        // Info]" is passed over. The first one inside decides.
        if (line.startsWith('['))
            inGroup = line == "[Trash Info]";
        else if (inGroup && line.startsWith("Path=")) {
            const QString recorded = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
            if (recorded.startsWith(QLatin1Char('/')))
                return recorded;
            // Relative to the mount: ".Trash-<uid>" lies in its top folder,
            // "<uid>" inside the shared ".Trash" one level deeper.
            const QString root = FileOps::ParentOf(FileOps::ParentOf(TrashPath));
            // From "/mnt/usb/.Trash-1000" it is one step up to "/mnt/usb", from
            // "/mnt/usb/.Trash/1000" two.
            const QString top = FileOps::NameOf(root).startsWith(QLatin1String(".Trash-"))
                                    ? FileOps::ParentOf(root)
                                    : FileOps::ParentOf(FileOps::ParentOf(root));
            // The home trash has no mount top to join a relative path to, so the original place
            // stays unknown and the answer is empty.
            return root == HomeTrashFolder() ? QString() : Join(top, recorded);
        }
    }
    return QString();
}

int RestoreFromTrash(const QString& TrashPath, const QString& OriginalPath)
{
    struct stat item {};
    if (const int err = FileOps::LStat(TrashPath, item))
        return err;
    struct stat existing {};
    const int status = FileOps::LStat(OriginalPath, existing);
    if (status == 0)
        return EEXIST;
    if (status != ENOENT)
        return status;  // cannot tell whether something is there: leave it

    int err = FileOps::RenameNoReplace(TrashPath, OriginalPath);
    // Across devices only a regular file is copied back; a folder or a link ends with EXDEV and
    // stays in the trash.
    if (err == EXDEV && S_ISREG(item.st_mode)) {
        err = FileOps::CopyFileNoReplace(TrashPath, OriginalPath);
        if (err != 0)
            return err;
        if (const int removed = FileOps::RemoveFile(TrashPath)) {
            // Both copies exist now; the one in the trash keeps its entry.
            AppLog().WriteLog(QStringLiteral("Failed to remove restored file from trash: ") + TrashPath + QLatin1Char('\n')
                                  + QString::fromLocal8Bit(std::strerror(removed)),
                              TLogLevel::Warnings);
            return 0;
        }
    }
    if (err != 0)
        return err;

    // Done last, because the info file is the record of the original path and is still needed if
    // the move back fails.
    RemoveInfoOf(TrashPath);
    return 0;
}

void RemoveInfoOf(const QString& TrashPath)
{
    const QString info = InfoFileOf(TrashPath);
    // An empty name means the item lies in no known trash, and nothing is deleted. A failed
    // removal is only logged, as the item itself is already back.
    if (!info.isEmpty() && !FileOps::IsGone(info))
        if (const int removed = FileOps::RemoveFile(info))
            AppLog().WriteLog(QStringLiteral("Failed to remove trash entry: ") + info + QLatin1Char('\n')
                                  + QString::fromLocal8Bit(std::strerror(removed)),
                              TLogLevel::Warnings);
}

} // namespace Trash
