/*
 * Decides whether a file just read is still the one the listing recorded. OfOpenFile takes the
 * status of the open handle and Since compares it, giving the first difference as text or null for
 * none. TContentChanged carries such a reason with the path.
 */
#include "uContentChange.h"

#include "Common.ContentHandle.h"

#include <algorithm>
#include <cstdint>

namespace ContentChange {

namespace {

std::int64_t Nanoseconds(const timespec& ATime)
{
    return static_cast<std::int64_t>(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

constexpr char Modified[] = "it was written to while the scan read it";
constexpr char StatusChanged[] = "its status changed while the scan read it";
constexpr char Unlinked[] = "it was deleted while the scan read it";
constexpr char Relinked[] = "its number of names changed while the scan read it";
constexpr char NoStatus[] = "its status could not be read after its content";

} // namespace

const char* Since(const struct stat& ANow, const TListedFile& AListed)
{
    if (const char* why = TContentHandle::Mismatch(ANow, {AListed.Device, AListed.Inode, AListed.Size, false}))
        return why;
    // A file listed through a link was counted by the link's names: it only
    // has to have one still.
    if ((AListed.LinkCount != 0 || AListed.ChangedNs != 0) && ANow.st_nlink == 0)
        return Unlinked;
    // The order picks the most telling reason: a write or a new link also moves the status time,
    // so that is compared last. A zero ChangedNs skips both time checks.
    if (AListed.ChangedNs != 0 && Nanoseconds(ANow.st_mtim) != AListed.ModifiedNs)
        return Modified;
    if (AListed.LinkCount != 0 && std::min<nlink_t>(ANow.st_nlink, UINT32_MAX) != AListed.LinkCount)
        return Relinked;
    if (AListed.ChangedNs != 0 && Nanoseconds(ANow.st_ctim) != AListed.ChangedNs)
        return StatusChanged;
    return nullptr;
}

const char* OfOpenFile(int AHandle, const TListedFile& AListed)
{
    struct stat now {};
    // Asks the handle, not the path, so a file put under the same name meanwhile is not mistaken
    // for the one read.
    if (::fstat(AHandle, &now) != 0)
        return NoStatus;
    return Since(now, AListed);
}

} // namespace ContentChange

TContentChanged::TContentChanged(const QString& APath, const char* AWhy) : TContentChanged(APath, QLatin1String(AWhy))
{
}

TContentChanged::TContentChanged(const QString& APath, const QString& AWhy)
    : std::runtime_error((QStringLiteral("Failed to read ") + APath + QStringLiteral(": ") + AWhy).toStdString())
{
}
