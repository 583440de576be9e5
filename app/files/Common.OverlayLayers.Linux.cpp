#include "Common.OverlayLayers.Linux.h"

#include "Common.MountInfo.Linux.h"
#include "Common.PathReach.Linux.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool TFsPlace::IsAtOrBelow(const TFsPlace& AOther) const
{
    if (Device != AOther.Device || AOther.Path.isEmpty() || Path.isEmpty())
        return false;
    if (AOther.Path == QLatin1String("/") || Path == AOther.Path)
        return true;
    return Path.startsWith(AOther.Path) && Path.size() > AOther.Path.size() && Path[AOther.Path.size()] == QLatin1Char('/');
}

namespace OverlayLayers {

namespace {

// The mount table as last read, and its overlays.
struct TTables
{
    std::vector<TMountEntry> Mounts;
    std::shared_ptr<const std::vector<TOverlayMount>> Overlays;
};

bool HoldsPath(const QString& AMountPoint, const QString& APath)
{
    return AMountPoint == QLatin1String("/") || APath == AMountPoint
           || (APath.startsWith(AMountPoint) && APath.size() > AMountPoint.size()
               && APath[AMountPoint.size()] == QLatin1Char('/'));
}

std::optional<TFsPlace> PlaceIn(const std::vector<TMountEntry>& AMounts, const QString& APath)
{
    const QString resolved = QFileInfo(APath).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(resolved).constData(), AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID, &sx)
        != 0)
        return std::nullopt;
    // The mount it is seen through, by the id the system gives; a kernel
    // without one: the mount on top at the longest point that holds it.
    const TMountEntry* mount = nullptr;
    for (const TMountEntry& entry : AMounts) {
        if ((sx.stx_mask & STATX_MNT_ID) != 0) {
            if (static_cast<std::uint64_t>(entry.Id) == sx.stx_mnt_id)
                mount = &entry;
        } else if (HoldsPath(entry.MountPoint, resolved)
                   && (mount == nullptr || entry.MountPoint.size() >= mount->MountPoint.size())) {
            mount = &entry;
        }
    }
    if (mount == nullptr || !mount->Root.startsWith(QLatin1Char('/')) || !HoldsPath(mount->MountPoint, resolved))
        return std::nullopt;
    const QString below = mount->MountPoint == QLatin1String("/") ? resolved : resolved.mid(mount->MountPoint.size());
    QString path = mount->Root == QLatin1String("/") ? below : mount->Root + below;
    if (path.isEmpty())
        path = QStringLiteral("/");
    return TFsPlace{makedev(sx.stx_dev_major, sx.stx_dev_minor), path};
}

std::vector<TOverlayMount> ReadOverlays(const std::vector<TMountEntry>& AMounts)
{
    std::vector<TOverlayMount> overlays;
    for (const TMountEntry& entry : AMounts) {
        if (entry.Layers.isEmpty())
            continue;
        TOverlayMount overlay;
        overlay.Device = entry.Device;
        overlay.MountPoint = entry.MountPoint;
        for (const QString& layer : entry.Layers) {
            struct stat st {};
            if (PathReach::Stat(QFile::encodeName(layer), st, true) == 0 && S_ISDIR(st.st_mode)) {
                overlay.Layers.emplace_back(st.st_dev, st.st_ino);
                overlay.LayerPaths.push_back(layer);
                const std::optional<TFsPlace> place = PlaceIn(AMounts, layer);
                overlay.LayerPlaces.push_back(place && place->Device == st.st_dev ? *place : TFsPlace{st.st_dev, {}});
            }
        }
        overlays.push_back(std::move(overlay));
    }
    return overlays;
}

std::shared_ptr<const TTables> CurrentTables()
{
    static std::mutex lock;
    static std::shared_ptr<const TTables> tables;
    // The kernel marks this descriptor when a mount or unmount changes the
    // table (a priority event, taken by the poll that reports it).
    static const int watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::lock_guard guard(lock);
    bool changed = !tables || watch < 0;
    if (watch >= 0) {
        pollfd event{watch, POLLPRI, 0};
        if (::poll(&event, 1, 0) > 0 && (event.revents & (POLLPRI | POLLERR)) != 0)
            changed = true;
    }
    if (changed) {
        auto read = std::make_shared<TTables>();
        read->Mounts = MountInfo::ReadMountTable();
        read->Overlays = std::make_shared<const std::vector<TOverlayMount>>(ReadOverlays(read->Mounts));
        tables = std::move(read);
    }
    return tables;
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

// The entry at APath below the layer folder ALayerPath, which must still be
// the folder ALayer, each element opened relative to the one before it
// without following a link.
std::optional<TFolderId> EntryInLayer(const QString& ALayerPath, const TFolderId& ALayer, const QString& APath)
{
    int at = PathReach::Open(QFile::encodeName(ALayerPath), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (at >= 0 && (::fstat(at, &st) != 0 || TFolderId{st.st_dev, st.st_ino} != ALayer)) {
        ::close(at);
        at = -1;
    }
    for (const QString& part : APath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (at < 0)
            break;
        const int next = ::openat(at, QFile::encodeName(part).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    if (at < 0)
        return std::nullopt;
    const bool examined = ::fstat(at, &st) == 0;
    ::close(at);
    return examined ? std::optional<TFolderId>(TFolderId{st.st_dev, st.st_ino}) : std::nullopt;
}

// The entries at the place APath of the overlay of ADevice in each of its
// layers, and below them for a layer that is itself shown by an overlay.
void CollectLayerEntries(const std::vector<TOverlayMount>& AOverlays, dev_t ADevice, const QString& APath, int ADepth,
                         std::set<TFolderId>& AEntries)
{
    if (ADepth >= MaxStack)
        return;
    // One overlay may be listed at several places: its layers are the same.
    const auto overlay = std::find_if(AOverlays.cbegin(), AOverlays.cend(),
                                      [ADevice](const TOverlayMount& AOverlay) { return AOverlay.Device == ADevice; });
    if (overlay == AOverlays.cend())
        return;
    for (std::size_t i = 0; i < overlay->Layers.size(); ++i) {
        if (const std::optional<TFolderId> entry = EntryInLayer(overlay->LayerPaths[i], overlay->Layers[i], APath))
            AEntries.insert(*entry);
        const TFsPlace& layer = overlay->LayerPlaces[i];
        if (!layer.Path.isEmpty() && layer.Device != ADevice)
            CollectLayerEntries(AOverlays, layer.Device,
                                layer.Path == QLatin1String("/") ? APath : layer.Path + APath, ADepth + 1, AEntries);
    }
}

// What the file at AFile (links followed) may show: the file itself and,
// when an overlay shows it, the entries at its place in the layers. Which
// overlay shows it is told by its folder: a file's own device may be one the
// overlay makes up for the layer it comes from.
std::set<TFolderId> ContentEntries(const TTables& ATables, const QString& AFile)
{
    std::set<TFolderId> entries;
    struct stat st {};
    if (PathReach::Stat(QFile::encodeName(AFile), st, true) != 0)
        return entries;
    entries.emplace(st.st_dev, st.st_ino);
    const QString resolved = QFileInfo(AFile).canonicalFilePath();
    const qsizetype slash = resolved.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return entries;
    const std::optional<TFsPlace> folder = PlaceIn(ATables.Mounts, slash == 0 ? QStringLiteral("/") : resolved.left(slash));
    if (folder)
        CollectLayerEntries(*ATables.Overlays, folder->Device,
                            (folder->Path == QLatin1String("/") ? QString() : folder->Path) + resolved.mid(slash), 0,
                            entries);
    return entries;
}

bool ShareAnEntry(const std::set<TFolderId>& A, const std::set<TFolderId>& B)
{
    return std::any_of(A.cbegin(), A.cend(), [&B](const TFolderId& AId) { return B.count(AId) > 0; });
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
    return CurrentTables()->Overlays;
}

std::optional<TFsPlace> PlaceOf(const QString& APath)
{
    return PlaceIn(CurrentTables()->Mounts, APath);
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
    const std::shared_ptr<const TTables> tables = CurrentTables();
    const std::shared_ptr<const std::vector<TOverlayMount>>& overlays = tables->Overlays;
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
    if (ShownFromLayerOf(a, b, *overlays) || ShownFromLayerOf(b, a, *overlays))
        return true;
    // A folder of a layer may be reached by a name whose chain never passes
    // the layer (a bind mount of it): the entry at the file's place in each
    // layer tells by identity.
    return ShareAnEntry(ContentEntries(*tables, AFileA), ContentEntries(*tables, AFileB));
}

void TLayerSet::Add(const TOverlayMount& AOverlay)
{
    FIds.insert(AOverlay.Layers.cbegin(), AOverlay.Layers.cend());
    for (const TFolderId& layer : AOverlay.Layers)
        FDevices.insert(layer.first);
    for (const TFsPlace& place : AOverlay.LayerPlaces)
        if (!place.Path.isEmpty())
            FPlaces.push_back(place);
}

bool TLayerSet::Holds(const QString& AFolder) const
{
    if (IsEmpty())
        return false;
    const std::vector<TFolderId> chain = FolderChain(AFolder);
    return std::any_of(chain.cbegin(), chain.cend(), [this](const TFolderId& AId) { return IsLayer(AId); })
           || HoldsByPlace(AFolder);
}

bool TLayerSet::HoldsByPlace(const QString& AFolder) const
{
    if (FPlaces.empty())
        return false;
    const std::optional<TFsPlace> place = PlaceOf(AFolder);
    return place && std::any_of(FPlaces.cbegin(), FPlaces.cend(),
                                [&place](const TFsPlace& ALayer) { return place->IsAtOrBelow(ALayer); });
}

} // namespace OverlayLayers
