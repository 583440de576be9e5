#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <sys/types.h>

// The mount table of this process, as /proc/self/mountinfo lists it.
struct TMountEntry
{
    int Id = 0;           // the mount's id (statx's stx_mnt_id)
    dev_t Device = 0;     // the st_dev of files on this mount
    // The folder of its file system this mount shows, as a path from that
    // file system's own root: "/" for a whole one, the source folder for a
    // bind mount of a folder.
    QString Root;
    QString MountPoint;   // without a trailing "/" (the root is "/")
    QString FsType;       // "ext4", "nfs4", "fuse.sshfs", ...
    QString Source;       // the mounted device or share
    // The folders an overlay mount is made of (its lower, upper and data
    // layers, as its options name them); empty for any other mount.
    QStringList Layers;
};

namespace MountInfo {

// The table as the kernel gives it now; empty when it cannot be read.
std::vector<TMountEntry> ReadMountTable();

// Parses the text of a mountinfo file (octal escapes such as "\040" decoded).
std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text);

// The mount point among MountPoints that holds Path, by text: the longest one
// that equals Path or is followed in it by "/". Answered with a trailing "/";
// "/" when no other matches. Paths are compared byte for byte.
QString VolumeRootIn(const QStringList& MountPoints, const QString& Path);

// The mount whose files carry the device number Device (the last one listed,
// which is the one on top when mounts are stacked).
std::optional<TMountEntry> MountOfDevice(dev_t Device);

// Whether the folder at APath (its last element not followed) is the root of
// a mount: another file system, or a bind mount of a folder of this one.
// Asked of the system by the path itself where it can tell (statx), else
// by the device of the folder above and the mount table. Nullopt when the
// folder cannot be examined.
std::optional<bool> IsMountRoot(const QString& APath);

} // namespace MountInfo
