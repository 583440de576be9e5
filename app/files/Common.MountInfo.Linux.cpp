#include "Common.MountInfo.Linux.h"

#include "Common.PathReach.Linux.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace MountInfo {

namespace {

// mountinfo escapes space, tab, line feed and backslash as "\ooo".
QString Unescape(const QByteArray& Field)
{
    QByteArray out;
    out.reserve(Field.size());
    for (qsizetype i = 0; i < Field.size(); ++i) {
        if (Field[i] == '\\' && i + 3 < Field.size()) {
            const QByteArray digits = Field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(Field[i]);
    }
    return QFile::decodeName(out);
}

// The layer folders an overlay's super options name: "lowerdir=" holds
// several, separated by ":" (a ":" of a name is written "\:"), "lowerdir+="
// and "datadir+=" one each, and "upperdir=" one. Options are split before
// their octal escapes are decoded, so a "," of a name stays in its path.
QStringList OverlayLayers(const QByteArray& AOptions)
{
    QStringList layers;
    const auto add = [&layers](const QString& APath) {
        if (APath.startsWith(QLatin1Char('/')))
            layers << APath;
    };
    for (const QByteArray& option : AOptions.split(',')) {
        const qsizetype equals = option.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = option.left(equals);
        const QString value = Unescape(option.mid(equals + 1));
        if (name == "upperdir" || name == "lowerdir+" || name == "datadir+") {
            add(value);
        } else if (name == "lowerdir") {
            QString layer;
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                    layer += value[++i];
                } else if (value[i] == QLatin1Char(':')) {
                    add(std::exchange(layer, QString()));
                } else {
                    layer += value[i];
                }
            }
            add(layer);
        }
    }
    return layers;
}

} // namespace

std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text)
{
    std::vector<TMountEntry> entries;
    for (const QByteArray& line : Text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        const unsigned major = numbers[0].toUInt(&okMajor);
        const unsigned minor = numbers[1].toUInt(&okMinor);
        if (!okMajor || !okMinor)
            continue;
        TMountEntry entry;
        entry.Id = fields[0].toInt();
        entry.Device = makedev(major, minor);
        entry.Root = Unescape(fields[3]);
        entry.MountPoint = Unescape(fields[4]);
        entry.FsType = Unescape(fields[dash + 1]);
        entry.Source = Unescape(fields[dash + 2]);
        if (entry.FsType == QLatin1String("overlay") && dash + 3 < fields.size())
            entry.Layers = OverlayLayers(fields[dash + 3]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<TMountEntry> ReadMountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A proc file reports no size: read it to its end.
    return ParseMountInfo(file.readAll());
}

QString VolumeRootIn(const QStringList& MountPoints, const QString& Path)
{
    QString best = QStringLiteral("/");
    for (const QString& mount : MountPoints) {
        if (mount.isEmpty() || mount == QLatin1String("/") || mount.size() <= best.size() - 1)
            continue;
        const bool holds = Path == mount
                           || (Path.startsWith(mount) && Path.size() > mount.size()
                               && Path[mount.size()] == QLatin1Char('/'));
        if (holds)
            best = mount + QLatin1Char('/');
    }
    return best;
}

std::optional<TMountEntry> MountOfDevice(dev_t Device)
{
    std::optional<TMountEntry> found;
    for (TMountEntry& entry : ReadMountTable())
        if (entry.Device == Device)
            found = std::move(entry);
    return found;
}

std::optional<bool> IsMountRoot(const QString& APath)
{
    QString path = APath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return true;
    const QByteArray native = QFile::encodeName(path);
    struct statx self {};
    const int result = PathReach::At(native, [&self](int AFolder, const char* ARest) {
        return ::statx(AFolder, ARest, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &self);
    });
    if (result != 0)
        return std::nullopt;
    if (S_ISLNK(self.stx_mode))
        return false;
    if ((self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that cannot say: another device than the folder above is
    // another file system; a bind mount of this one keeps the device and is
    // known only by the table, which names places by their resolved paths.
    struct stat parent {};
    if (PathReach::Stat(QFile::encodeName(path + QStringLiteral("/..")), parent, true) != 0)
        return std::nullopt;
    if (makedev(self.stx_dev_major, self.stx_dev_minor) != parent.st_dev)
        return true;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    for (const TMountEntry& mount : ReadMountTable())
        if (mount.MountPoint == path || (!resolved.isEmpty() && mount.MountPoint == resolved))
            return true;
    return false;
}

} // namespace MountInfo
