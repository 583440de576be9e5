// The byte-by-byte and file-name scan modes.

#include "uScanner.Filesystem.h"

#include "Common.AppLog.h"
#include "uAppSettings.h"
#include "uContentChange.h"
#include "uParallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace {

TSettingsInfo SettingsNamed(TSettingsInfo AInfo, const char* AStem)
{
    AInfo.SectionName = QLatin1String(AStem) + QStringLiteral(".Settings");
    AInfo.DataSectionName = QLatin1String(AStem) + QStringLiteral(".Settings.Data");
    return AInfo;
}

bool NamesAgree(const TFileInfo& A, const TFileInfo& B, bool AName, bool AExtension)
{
    return (!AName || SameTextAsciiCaseless(A.NameNoExt(), B.NameNoExt()))
           && (!AExtension || SameTextAsciiCaseless(A.Extension(), B.Extension()));
}

// Two buffers per worker for the side-by-side reads, kept between pairs.
struct TPairBuffers
{
    std::vector<std::uint8_t> A = std::vector<std::uint8_t>(FileHash::LargeBlockSize);
    std::vector<std::uint8_t> B = std::vector<std::uint8_t>(FileHash::LargeBlockSize);
};

TScannerBBB::TReadHook& ReadHook()
{
    static TScannerBBB::TReadHook hook;
    return hook;
}

// Whether the file open as AHandle still holds what its listing found, by
// the check every content reader makes.
bool StillAsListed(int AHandle, const TFileBBB& AItem)
{
    // Not from a listing: nothing to compare with.
    return AItem.Inode() == 0 || ContentChange::OfOpenFile(AHandle, AItem.Listed()) == nullptr;
}

// One side of a comparison: its content, running CRC and position. A file
// that cannot be read as the listing found it is marked on its item, which
// then matches nothing: as changed when its file no longer holds what the
// listing found, else as unreadable (the first mark logs why; read failures
// raise on).
struct TSide
{
    TSide(const TContentWork& AWork, TFileBBB& AItem, bool ASkipXmp)
        : Work(AWork), Item(AItem),
          Reader(AItem.FolderText(), AItem.Name(), AItem.Listed(), ASkipXmp, UINT64_MAX, AWork.Batch())
    {
    }
    const TContentWork& Work;
    TFileBBB& Item;
    TContentReader Reader;
    TCrc32 Crc;
    std::int64_t Read = 0;

    // The side for the item, or null (the item marked) when it cannot be opened.
    static std::unique_ptr<TSide> Open(const TContentWork& AWork, TFileBBB& AItem, bool ASkipXmp)
    {
        try {
            return std::make_unique<TSide>(AWork, AItem, ASkipXmp);
        } catch (const std::exception& e) {
            Failed(AWork, AItem, e);
            return nullptr;
        }
    }

    static void Failed(const TContentWork& AWork, TFileBBB& AItem, const std::exception& AReason)
    {
        if (AItem.MarkUnreadable(AWork.Host()))
            AppLog().WriteLogException(QStringLiteral("Error comparing file: ") + AItem.FullName(), AReason);
    }

    std::size_t Next(std::uint8_t* ABuffer, std::size_t ABlock)
    {
        std::size_t n = 0;
        try {
            n = Reader.ReadFull(ABuffer, ABlock);
        } catch (const std::exception& e) {
            // A size that changed under the read fails it.
            if (StillAsListed(Reader.Handle(), Item))
                Failed(Work, Item, e);
            else
                Item.MarkChanged(Work.Host());
            throw;
        }
        Read += static_cast<std::int64_t>(n);
        Item.RaiseAnalyzed(Read + static_cast<std::int64_t>(Reader.RemovedBytes()));
        if (const TScannerBBB::TReadHook& hook = ReadHook())
            hook(Item, Read);
        return n;
    }

    void Take(const std::uint8_t* ABuffer, std::size_t ACount) { Crc.Update(ABuffer, ACount); }

    // What was read counts only while the file still holds what the listing
    // found; one that changed is left out. Asked after the reads.
    bool Unchanged()
    {
        if (StillAsListed(Reader.Handle(), Item))
            return true;
        Item.MarkChanged(Work.Host());
        return false;
    }

    // The content was read to its end: the CRC is kept when the file is
    // unchanged and all of its listed content was fed to the CRC.
    bool Ended(bool ASkipXmp)
    {
        if (!Unchanged())
            return false;
        if (Read + static_cast<std::int64_t>(Reader.RemovedBytes()) == Item.Size())
            Item.SetCrc(ASkipXmp, Crc.Value());
        return true;
    }
};

// The CRC-32 of the item's first block of raw content (of all of it when it
// is shorter, which is then its whole CRC as well).
void ReadHead(const TContentWork& AWork, TFileBBB& AItem)
{
    thread_local std::vector<std::uint8_t> buffer(FileHash::CrcBlockSize);
    const std::unique_ptr<TSide> side = TSide::Open(AWork, AItem, false);
    if (!side)
        return;
    try {
        const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(AItem.Size()), buffer.size());
        TDeviceReadSlot gate(AItem.Device(), side->Reader.Handle(), length);
        const std::size_t n = side->Next(buffer.data(), buffer.size());
        side->Take(buffer.data(), n);
        if (n < buffer.size() ? side->Ended(false) : side->Unchanged())
            AItem.SetHead(side->Crc.Value());
    } catch (const std::exception&) {
        // The item is marked: it is like no other file.
    }
}

} // namespace

// ---- TFileBBB ------------------------------------------------------------------

bool TFileBBB::Ready() const
{
    if (Unreadable())
        return false;
    return Analyzed() == Size() || CrcKnown(false) || CrcKnown(true);
}

void TFileBBB::PrepareForComparison(const TContentWork& AWork, bool APreliminary)
{
    if (APreliminary && NeedReprocessing())
        ReadHead(AWork, *this);
}

// ---- TScannerBBB ---------------------------------------------------------------

TScannerBBB::TScannerBBB()
{
    TScannerBBB::Activate();
    InstallContentProof(*this);
}

QString TScannerBBB::GetName() { return QStringLiteral("Byte-by-Byte comparison"); }

TSettingsInfo TScannerBBB::GetSettingsInfo()
{
    return SettingsNamed(TScannerLocal::GetSettingsInfo(), "BBB");
}

TLocalFileClass TScannerBBB::GetFileClass(const QString&, const TDirRecord&)
{
    return LocalFileClass<TFileBBB>();
}

void TScannerBBB::Initialize()
{
    TScannerLocal::Initialize();
    FHeadKeys = false;
}

void TScannerBBB::Prepare(const TScanRequest& ARequest)
{
    TScannerLocal::Prepare(ARequest);
    FIncludeFileName = ARequest.Search.IncludeFileName;
    FIncludeExtension = ARequest.Search.IncludeExtension;
}

void TScannerBBB::SetReadHook(TReadHook AHook)
{
    ReadHook() = std::move(AHook);
}

bool TScannerBBB::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    if (!APreliminary)
        return TScannerLocal::AnalyzeFiles(AFileList, APreliminary);
    ChooseReaders(AFileList);
    // Every item left has a partner it may equal (the drops before took the
    // lone sizes): each is read once here, its first block only. An empty
    // file's first block is empty. With the packet removal, the raw first
    // block still tells apart the pairs compared raw.
    std::atomic<bool> marked{false};
    Parallel::ForEachChunk(AFileList.size(), 4096, [&](std::size_t ABegin, std::size_t AEnd) {
        bool any = false;
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            TFileInfo& item = *AFileList[i];
            auto* file = ItemCast<TFileBBB>(&item);
            const bool read = file && item.Size() > 0;
            item.SetNeedReprocessing(read);
            if (file && !read)
                file->SetHead(0);
            any = any || read;
        }
        if (any)
            marked.store(true, std::memory_order_relaxed);
    });
    FHeadKeys = !FSkipXMP;
    return marked.load();
}

QStringList TScannerBBB::GetBucketKeys(const TFileInfo& AFile)
{
    // Removing the packet can change the size.
    if (FSkipXMP)
        return TScannerLocal::GetBucketKeys(AFile);
    if (!FHeadKeys)
        return {QString::number(AFile.Size())};
    const auto* file = ItemCast<const TFileBBB>(&AFile);
    if (!file || !file->HeadKnown())
        return {};  // its first block could not be read: it matches nothing
    return {QString::number(AFile.Size()) + QLatin1Char('/') + QString::number(file->Head(), 16)};
}

bool TScannerBBB::GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey)
{
    const auto* file = ItemCast<const TFileBBB>(&AFile);
    if (!FHeadKeys || !file || !file->HeadKnown())
        return false;
    // The CRC first: its leading bytes are the most varied.
    const std::uint32_t head = file->Head();
    const auto size = static_cast<std::uint64_t>(AFile.Size());
    AKey.fill(0);
    std::memcpy(AKey.data(), &head, sizeof head);
    std::memcpy(AKey.data() + sizeof head, &size, sizeof size);
    return true;
}

bool TScannerBBB::CompareContents(const TContentWork& AWork, TFileBBB& A, TFileBBB& B, bool ASkipXmp)
{
    thread_local TPairBuffers buffers;
    const std::unique_ptr<TSide> sideA = TSide::Open(AWork, A, ASkipXmp);
    const std::unique_ptr<TSide> sideB = sideA ? TSide::Open(AWork, B, ASkipXmp) : nullptr;
    if (!sideA || !sideB)
        return false;
    TSide& a = *sideA;
    TSide& b = *sideB;
    try {
        TDeviceReadSlot gate(A.Device(), a.Reader.Handle(), static_cast<std::uint64_t>(A.Size()), B.Device(),
                             b.Reader.Handle(), static_cast<std::uint64_t>(B.Size()));
        // A small first block: files of one size usually differ early.
        std::size_t block = FileHash::CrcBlockSize;
        for (;;) {
            const std::size_t na = a.Next(buffers.A.data(), block);
            const std::size_t nb = b.Next(buffers.B.data(), block);
            const bool same = na == nb && std::memcmp(buffers.A.data(), buffers.B.data(), na) == 0;
            const bool endedA = na < block;
            const bool endedB = nb < block;
            // A CRC is of use only once its content is read to the end: a
            // pair that differs midway reads no further, so its block is not
            // fed to the CRC.
            if (same || endedA)
                a.Take(buffers.A.data(), na);
            if (same || endedB)
                b.Take(buffers.B.data(), nb);
            // A side read to its end is looked at again: what it held counts
            // only when its file is still the one listed.
            const bool keptA = !endedA || a.Ended(ASkipXmp);
            const bool keptB = !endedB || b.Ended(ASkipXmp);
            if (!same || !keptA || !keptB)
                return false;
            if (endedA)
                return true;  // both ended together, every byte equal
            if (AWork.Stopping())
                return false;
            block = FileHash::LargeBlockSize;
        }
    } catch (const std::exception&) {
        // The side that failed is marked: it is like no other file.
        return false;
    }
}

bool TScannerBBB::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    if (!NamesAgree(A, B, FIncludeFileName, FIncludeExtension))
        return false;
    auto* a = ItemCast<TFileBBB>(&A);
    auto* b = ItemCast<TFileBBB>(&B);
    if (!a || !b || a->Unreadable() || b->Unreadable())
        return false;
    const bool skipXmp = FSkipXMP && a->CanSkipXMP() && b->CanSkipXMP();
    if (A.Size() != B.Size() && !skipXmp)
        return false;
    // Different CRCs prove different contents; equal ones prove nothing.
    if (!skipXmp && a->HeadKnown() && b->HeadKnown() && a->Head() != b->Head())
        return false;
    if (a->CrcKnown(skipXmp) && b->CrcKnown(skipXmp) && a->Crc(skipXmp) != b->Crc(skipXmp))
        return false;
    if (!CompareContents(ContentWork(), *a, *b, skipXmp))
        return false;
    A.SetHasDuplicate(true);
    B.SetHasDuplicate(true);
    return true;
}

// ---- TScannerFAST --------------------------------------------------------------

TScannerFAST::TScannerFAST()
{
    TScannerFAST::Activate();
    InstallContentProof(*this);
}

QString TScannerFAST::GetName() { return QStringLiteral("Fast scan (FileName only)"); }

TSettingsInfo TScannerFAST::GetSettingsInfo()
{
    return SettingsNamed(TScannerLocal::GetSettingsInfo(), "FAST");
}

TLocalFileClass TScannerFAST::GetFileClass(const QString&, const TDirRecord&)
{
    return LocalFileClass<TFileFAST>();
}

bool TScannerFAST::ExactMatch() { return false; }
TProgressMethod TScannerFAST::ProgressMethod() { return spmScanCount; }

TScannerFeatures TScannerFAST::SupportedFeatures()
{
    TScannerFeatures features = TScannerLocal::SupportedFeatures();
    features.Set(sfIncludeFileName, false);
    features.Set(sfSkipXMP, false);
    return features;
}

void TScannerFAST::Initialize()
{
    TScannerLocal::Initialize();
}

void TScannerFAST::Prepare(const TScanRequest& ARequest)
{
    TScannerLocal::Prepare(ARequest);
    FIncludeExtension = ARequest.Search.IncludeExtension;
}

QStringList TScannerFAST::GetBucketKeys(const TFileInfo& AFile)
{
    // Exactly what AreSimilar compares; "/" never occurs in a name.
    QString key = AsciiLower(AFile.NameNoExt());
    if (FIncludeExtension)
        key += QLatin1Char('/') + AsciiLower(AFile.Extension());
    return {key};
}

bool TScannerFAST::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    if (!NamesAgree(A, B, true, FIncludeExtension))
        return false;
    A.SetHasDuplicate(true);
    B.SetHasDuplicate(true);
    return true;
}
