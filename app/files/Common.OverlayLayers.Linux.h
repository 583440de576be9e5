#pragma once

// Overlay mounts and the folders they are made of. An overlay shows the files
// of its layers under its own device number, so a file and its view in the
// overlay look like two files with the same bytes; removing either can lose
// the only content. Layers are recognised by the device and inode of their
// folders, taken when the mount table is read, never by the text of a path:
// one folder has many names (bind mounts, links).

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/types.h>

// A folder's device and inode.
using TFolderId = std::pair<dev_t, ino_t>;

// Where a file or folder lies in its file system: its device, and the path
// the file system itself knows it by (the mount table's root of the mount it
// is seen through, followed by its path below that mount's point). ".." from
// a bind mount of a folder leads to where it is mounted; its place still
// names the folder it shows.
struct TFsPlace
{
    dev_t Device = 0;
    QString Path;  // from the file system's root, beginning with "/"

    // The same folder as AOther, or one below it, on the same device.
    bool IsAtOrBelow(const TFsPlace& AOther) const;
};

struct TOverlayMount
{
    dev_t Device = 0;    // of the folders the overlay shows
    QString MountPoint;  // as the mount table names it
    // Its lower, upper and data folders, as identified when the table was
    // read; a layer whose path names nothing then is not among them.
    std::vector<TFolderId> Layers;
    // The paths the table names them by, in the same order.
    std::vector<QString> LayerPaths;
    // Their places, in the same order; an empty path when not known.
    std::vector<TFsPlace> LayerPlaces;
};

namespace OverlayLayers {

// The overlay mounts of this process's mount table. Read again only after
// the kernel reported a change of the table since the last answer.
std::shared_ptr<const std::vector<TOverlayMount>> Current();

// The folder at AFolder (links followed) and each folder above it up to the
// root, the folder itself first, as ".." leads from one to the next; empty
// when it cannot be opened. A folder that cannot be searched ends the chain.
std::vector<TFolderId> FolderChain(const QString& AFolder);

// Whether the files at AFileA and AFileB (links followed) may be one content
// shown twice by layering. Either of two rules relates them: one is shown by
// an overlay (directly or through overlays stacked on it) whose layers hold
// the other's folder, below or at a layer folder; or the entry at one's
// place in the overlay, looked up in each of its layers, is the other file
// (or a file the other shows that way). Two files of one overlay, or of one
// layer, are not. Answers false when there is no overlay to consider.
bool MayShowOneContent(const QString& AFileA, const QString& AFileB);

// The place of the file or folder at APath (links followed); nullopt when
// it cannot be examined.
std::optional<TFsPlace> PlaceOf(const QString& APath);

// The layers of some overlays, to tell the folders that lie in them.
class TLayerSet
{
public:
    void Add(const TOverlayMount& AOverlay);
    bool IsEmpty() const { return FIds.empty(); }
    // The folder of this identity is one of the layers.
    bool IsLayer(const TFolderId& AFolder) const { return FIds.count(AFolder) > 0; }
    // A layer lies on this device.
    bool OnLayerDevice(dev_t ADevice) const { return FDevices.count(ADevice) > 0; }
    // The folder at AFolder (links followed) is a layer or lies below one:
    // a folder on its chain up to the root is a layer, or its place lies at
    // or below a layer's.
    bool Holds(const QString& AFolder) const;
    // By its place only: for the root of a mount, whose chain leads out of
    // the folder it shows.
    bool HoldsByPlace(const QString& AFolder) const;

private:
    std::set<TFolderId> FIds;
    std::set<dev_t> FDevices;
    std::vector<TFsPlace> FPlaces;
};

} // namespace OverlayLayers
