// The byte-by-byte and file-name scan modes.

#include "uScanner.Filesystem.h"

#include "uAppSettings.h"

#include <cstring>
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

// One side of a comparison: its content, running CRC and position.
struct TSide
{
    TSide(TFileBBB& AItem, const QString& APath, bool ASkipXmp) : Item(AItem), Reader(APath, ASkipXmp) {}
    TFileBBB& Item;
    TContentReader Reader;
    TCrc32 Crc;
    std::int64_t Read = 0;

    std::size_t Next(std::uint8_t* ABuffer, std::size_t ABlock)
    {
        const std::size_t n = Reader.ReadFull(ABuffer, ABlock);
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
    try {
        const QString pathA = A.FullName();
        const QString pathB = B.FullName();
        TDeviceReadSlot gate(A.Device(), pathA, static_cast<std::uint64_t>(A.Size()), B.Device(), pathB,
                             static_cast<std::uint64_t>(B.Size()));
        TSide a(A, pathA, ASkipXmp);
        TSide b(B, pathB, ASkipXmp);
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
        // An unreadable file is simply like no other.
        return false;
    }
}

bool TScannerBBB::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    if (!NamesAgree(A, B, FIncludeFileName, FIncludeExtension))
        return false;
    auto* a = dynamic_cast<TFileBBB*>(&A);
    auto* b = dynamic_cast<TFileBBB*>(&B);
    if (!a || !b)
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
