// The byte-by-byte and file-name scan modes.

#include "uScanner.Filesystem.h"

#include "Common.AppLog.h"
#include "uAppSettings.h"

#include <cstring>
#include <exception>
#include <memory>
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

// One side of a comparison: its content, running CRC and position. A file
// that cannot be read as the listing found it is marked unreadable on its
// item, which then matches nothing; the first mark logs why (read failures
// raise on).
struct TSide
{
    TSide(TFileBBB& AItem, bool ASkipXmp)
        : Item(AItem), Reader(AItem.FolderText(), AItem.Name(), AItem.Listed(), ASkipXmp, UINT64_MAX)
    {
    }
    TFileBBB& Item;
    TContentReader Reader;
    TCrc32 Crc;
    std::int64_t Read = 0;

    // The side for the item, or null (the item marked) when it cannot be opened.
    static std::unique_ptr<TSide> Open(TFileBBB& AItem, bool ASkipXmp)
    {
        try {
            return std::make_unique<TSide>(AItem, ASkipXmp);
        } catch (const std::exception& e) {
            Failed(AItem, e);
            return nullptr;
        }
    }

    static void Failed(TFileBBB& AItem, const std::exception& AReason)
    {
        if (AItem.MarkUnreadable())
            AppLog().WriteLogException(QStringLiteral("Error comparing file: ") + AItem.FullName(), AReason);
    }

    std::size_t Next(std::uint8_t* ABuffer, std::size_t ABlock)
    {
        std::size_t n = 0;
        try {
            n = Reader.ReadFull(ABuffer, ABlock);
        } catch (const std::exception& e) {
            Failed(Item, e);
            throw;
        }
        Read += static_cast<std::int64_t>(n);
        Item.RaiseAnalyzed(Read + static_cast<std::int64_t>(Reader.RemovedBytes()));
        return n;
    }

    // Feeds a block read to the CRC; at the end of the content the CRC is
    // kept when the content still has the size the listing saw.
    void Take(const std::uint8_t* ABuffer, std::size_t ACount, bool AEnded, bool ASkipXmp)
    {
        Crc.Update(ABuffer, ACount);
        if (AEnded && Read + static_cast<std::int64_t>(Reader.RemovedBytes()) == Item.Size())
            Item.SetCrc(ASkipXmp, Crc.Value());
    }
};

} // namespace

// ---- TFileBBB ------------------------------------------------------------------

bool TFileBBB::Ready() const
{
    if (Unreadable())
        return false;
    return Analyzed() == Size() || CrcKnown(false) || CrcKnown(true);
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
    FIncludeFileName = AppSettings().IncludeFileName();
    FIncludeExtension = AppSettings().IncludeExtension();
}

QStringList TScannerBBB::GetBucketKeys(const TFileInfo& AFile)
{
    // Removing the packet can change the size.
    if (FSkipXMP)
        return TScannerLocal::GetBucketKeys(AFile);
    return {QString::number(AFile.Size())};
}

bool TScannerBBB::CompareContents(TFileBBB& A, TFileBBB& B, bool ASkipXmp)
{
    thread_local TPairBuffers buffers;
    const std::unique_ptr<TSide> sideA = TSide::Open(A, ASkipXmp);
    const std::unique_ptr<TSide> sideB = sideA ? TSide::Open(B, ASkipXmp) : nullptr;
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
            // A CRC is of use only once its content is read to the end: a
            // pair that differs midway reads no further, so its block is not
            // fed to the CRC.
            if (same || na < block)
                a.Take(buffers.A.data(), na, na < block, ASkipXmp);
            if (same || nb < block)
                b.Take(buffers.B.data(), nb, nb < block, ASkipXmp);
            if (!same)
                return false;
            if (na < block)
                return true;  // both ended together, every byte equal
            if (FileHash::Stopping())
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
    auto* a = dynamic_cast<TFileBBB*>(&A);
    auto* b = dynamic_cast<TFileBBB*>(&B);
    if (!a || !b || a->Unreadable() || b->Unreadable())
        return false;
    const bool skipXmp = FSkipXMP && a->CanSkipXMP() && b->CanSkipXMP();
    if (A.Size() != B.Size() && !skipXmp)
        return false;
    // Different CRCs prove different contents; equal ones prove nothing.
    if (a->CrcKnown(skipXmp) && b->CrcKnown(skipXmp) && a->Crc(skipXmp) != b->Crc(skipXmp))
        return false;
    if (!CompareContents(*a, *b, skipXmp))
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
    FIncludeExtension = AppSettings().IncludeExtension();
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
