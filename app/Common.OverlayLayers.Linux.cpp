#include "Common.OverlayLayers.Linux.h"

#include "Common.MountInfo.Linux.h"
#include "Common.PathReach.Linux.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OverlayLayers {

namespace {

std::vector<TOverlayMount> ReadOverlays()
{
    std::vector<TOverlayMount> overlays;
    for (TMountEntry& entry : MountInfo::ReadMountTable()) {
        if (entry.Layers.isEmpty())
            continue;
        TOverlayMount overlay;
        overlay.Device = entry.Device;
        overlay.MountPoint = std::move(entry.MountPoint);
        for (const QString& layer : entry.Layers) {
            struct stat st {};
            if (PathReach::Stat(QFile::encodeName(layer), st, true) == 0 && S_ISDIR(st.st_mode)) {
                overlay.Layers.emplace_back(st.st_dev, st.st_ino);
                overlay.LayerPaths.push_back(layer);
            }
        }
        overlays.push_back(std::move(overlay));
    }
    return overlays;
}

// What a file rests on: the folders its content may lie in (its folder's
// chain, and for a file an overlay shows, its layers' chains, for overlays
// stacked on overlays as well), and the overlays it is shown through.
struct TLayering
{
    std::set<TFolderId> RestsIn;
    std::set<dev_t> Via;
};

// Overlays on overlays: far more than anyone stacks.
constexpr int MaxStack = 16;

void Collect(const std::vector<TFolderId>& AChain, const std::vector<TOverlayMount>& AOverlays, TLayering& ALayering,
             int ADepth)
{
    if (AChain.empty())
        return;
    ALayering.RestsIn.insert(AChain.cbegin(), AChain.cend());
    const dev_t device = AChain.front().first;
    if (ADepth >= MaxStack)
        return;
    for (const TOverlayMount& overlay : AOverlays) {
        // One overlay may be listed at several places: its layers count once.
        if (overlay.Device != device || !ALayering.Via.insert(device).second)
            continue;
        for (std::size_t i = 0; i < overlay.Layers.size(); ++i) {
            std::vector<TFolderId> chain = FolderChain(overlay.LayerPaths[i]);
            // Its path names another folder now: what is known is its identity.
            if (chain.empty() || chain.front() != overlay.Layers[i])
                chain = {overlay.Layers[i]};
            Collect(chain, AOverlays, ALayering, ADepth + 1);
        }
    }
}

// AShown is shown through an overlay that AOther is not shown through, and
// AOther lies in one of its layers.
bool ShownFromLayerOf(const TLayering& AShown, const TLayering& AOther, const std::vector<TOverlayMount>& AOverlays)
{
    for (const TOverlayMount& overlay : AOverlays) {
        if (!AShown.Via.count(overlay.Device) || AOther.Via.count(overlay.Device))
            continue;
        for (const TFolderId& layer : overlay.Layers)
            if (AOther.RestsIn.count(layer))
                return true;
    }
    return false;
}

// The folder that holds the file's content: a link's is its target's.
QString ContentFolder(const QString& AFile)
{
    const QString resolved = QFileInfo(AFile).canonicalFilePath();
    const QString& path = resolved.isEmpty() ? AFile : resolved;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

std::shared_ptr<const std::vector<TOverlayMount>> Current()
{
    static std::mutex lock;
    static std::shared_ptr<const std::vector<TOverlayMount>> table;
    // The kernel marks this descriptor when a mount or unmount changes the
    // table (a priority event, taken by the poll that reports it).
    static const int watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::lock_guard guard(lock);
    bool changed = !table || watch < 0;
    if (watch >= 0) {
        pollfd event{watch, POLLPRI, 0};
        if (::poll(&event, 1, 0) > 0 && (event.revents & (POLLPRI | POLLERR)) != 0)
            changed = true;
    }
    if (changed)
        table = std::make_shared<const std::vector<TOverlayMount>>(ReadOverlays());
    return table;
}

std::vector<TFolderId> FolderChain(const QString& AFolder)
{
    std::vector<TFolderId> chain;
    int folder = PathReach::Open(QFile::encodeName(AFolder), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A bound against a loop the system would never make.
    constexpr std::size_t MaxDepth = 1 << 16;
    while (folder >= 0 && chain.size() < MaxDepth) {
        struct stat st {};
        if (::fstat(folder, &st) != 0)
            break;
        const TFolderId id{st.st_dev, st.st_ino};
        if (!chain.empty() && chain.back() == id)
            break;  // ".." of the root is the root
        chain.push_back(id);
        const int up = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = up;
    }
    if (folder >= 0)
        ::close(folder);
    return chain;
}

bool MayShowOneContent(const QString& AFileA, const QString& AFileB)
{
    const std::shared_ptr<const std::vector<TOverlayMount>> overlays = Current();
    if (overlays->empty())
        return false;
    const QString folderA = ContentFolder(AFileA);
    const QString folderB = ContentFolder(AFileB);
    // One of the two must be shown by an overlay: its folder is the overlay's.
    const auto shown = [&overlays](const QString& AFolder) {
        struct stat st {};
        if (PathReach::Stat(QFile::encodeName(AFolder), st, true) != 0)
            return true;  // cannot tell: look closer
        for (const TOverlayMount& overlay : *overlays)
            if (overlay.Device == st.st_dev)
                return true;
        return false;
    };
    if (!shown(folderA) && !shown(folderB))
        return false;
    TLayering a;
    TLayering b;
    Collect(FolderChain(folderA), *overlays, a, 0);
    Collect(FolderChain(folderB), *overlays, b, 0);
    return ShownFromLayerOf(a, b, *overlays) || ShownFromLayerOf(b, a, *overlays);
}

} // namespace OverlayLayers
