#pragma once

// Overlay mounts and the folders they are made of. An overlay shows the files
// of its layers under its own device number, so a file and its view in the
// overlay look like two files with the same bytes; removing either can lose
// the only content. Layers are recognised by the device and inode of their
// folders, taken when the mount table is read, never by the text of a path:
// one folder has many names (bind mounts, links).

#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include <sys/types.h>

// A folder's device and inode.
using TFolderId = std::pair<dev_t, ino_t>;

struct TOverlayMount
{
    dev_t Device = 0;    // of the folders the overlay shows
    QString MountPoint;  // as the mount table names it
    // Its lower, upper and data folders, as identified when the table was
    // read; a layer whose path names nothing then is not among them.
    std::vector<TFolderId> Layers;
    // The paths the table names them by, in the same order.
    std::vector<QString> LayerPaths;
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
// shown twice by layering: one is shown by an overlay (directly or through
// overlays stacked on it) whose layers hold the other, below or at a layer
// folder. Two files of one overlay, or of one layer, are not. Answers false
// when there is no overlay to consider.
bool MayShowOneContent(const QString& AFileA, const QString& AFileB);

} // namespace OverlayLayers
