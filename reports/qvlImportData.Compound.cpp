/*
 * Pulls one named stream out of a compound file and returns its bytes. Opening checks the header
 * and loads the allocation table, which every later chain walk depends on. The directory is then
 * read as a chain itself and searched entry by entry. Large streams are gathered from whole
 * sectors, small ones from 64-byte pieces of the mini stream held by the root entry. Numbers taken
 * from the file are checked before they are used as positions, and damage ends the read with
 * EImportError.
 */
#include "qvlImportData.Compound.h"

#include "qvlImportData.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <vector>

namespace {

constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr int HeaderSize = 512;
constexpr int HeaderDifatEntries = 109;
constexpr int DirectoryEntrySize = 128;

[[noreturn]] void Damaged(const char* AWhat)
{
    throw EImportError(QStringLiteral("Damaged compound file: ") + QLatin1String(AWhat));
}

template <class T>
T At(const QByteArray& AData, qsizetype AOffset)
{
    // Offsets often come from the file, so a field reaching past the block raises an error instead
    // of reading foreign memory.
    if (AOffset < 0 || AOffset + qsizetype(sizeof(T)) > AData.size())
        Damaged("a field lies outside its block");
    return qFromLittleEndian<T>(AData.constData() + AOffset);
}

class TCompoundFile
{
public:
    TCompoundFile(const QString& AFileName, qint64 AMaxSize) : FFile(AFileName)
    {
        if (!FFile.open(QIODevice::ReadOnly))
            throw EImportError(FFile.errorString());
        // Checked before any content is read, since the chains gathered later can grow to about
        // the size of the file.
        if (FFile.size() > AMaxSize)
            throw EImportError(QStringLiteral("The workbook is larger than a workbook can be"));
        FHeader = FFile.read(HeaderSize);
        if (FHeader.size() < HeaderSize || !FHeader.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")))
            Damaged("no header");
        const int shift = At<quint16>(FHeader, 0x1E);
        const int miniShift = At<quint16>(FHeader, 0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            Damaged("unknown sector size");
        FSectorSize = 1 << shift;
        // Rounded up, so a partial last sector counts: 1000 bytes after the header make 2 sectors
        // of 512. Reading that second one then fails in Sector, which wants it whole.
        FSectorCount = (FFile.size() - HeaderSize + FSectorSize - 1) / FSectorSize;
        ReadAllocationTable();
    }

    // The stream whose directory entry has one of the names.
    QByteArray Stream(const QStringList& ANames)
    {
        const QByteArray directory = Chain(At<quint32>(FHeader, 0x30), -1);
        QByteArray miniStream;
        for (qsizetype entry = 0; entry + DirectoryEntrySize <= directory.size(); entry += DirectoryEntrySize) {
            const int nameBytes = std::min<int>(At<quint16>(directory, entry + 0x40), 64);
            // The stored length is in bytes and includes the terminator: 18 bytes are 9 units, so
            // 8 characters. The lower bound of 0 matters because fromUtf16 takes a negative length
            // as "read up to a terminator".
            const QString name =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(directory.constData() + entry), std::max(0, nameBytes / 2 - 1));
            const quint8 type = static_cast<quint8>(directory.at(entry + 0x42));
            const quint32 start = At<quint32>(directory, entry + 0x74);
            const qint64 size = At<quint32>(directory, entry + 0x78);
            if (type == 5) {   // the root: its data is the mini stream
                // Kept for the entries after it: a small stream that is not empty can only be
                // resolved once the root has been passed.
                miniStream = Chain(start, size);
                continue;
            }
            if (type != 2 || !ANames.contains(name, Qt::CaseInsensitive))
                continue;
            // The header's cutoff decides where the start number points: into the file's sectors
            // from this size up, into the mini stream below it.
            if (size >= At<quint32>(FHeader, 0x38))
                return Chain(start, size);
            return MiniChain(miniStream, start, size);
        }
        throw EImportError(QStringLiteral("The workbook stream is missing"));
    }

private:
    QByteArray Sector(quint32 AIndex)
    {
        if (AIndex >= FSectorCount || !FFile.seek(HeaderSize + qint64(AIndex) * FSectorSize))
            Damaged("a sector lies outside the file");
        const QByteArray data = FFile.read(FSectorSize);
        if (data.size() != FSectorSize)
            Damaged("a sector is cut short");
        return data;
    }

    void ReadAllocationTable()
    {
        // The table's own sectors: 109 listed in the header, the rest in a
        // chain of further list sectors.
        std::vector<quint32> tableSectors;
        const qint64 tableCount = At<quint32>(FHeader, 0x2C);
        if (tableCount > FSectorCount)
            Damaged("more table sectors than sectors");
        for (int i = 0; i < HeaderDifatEntries && qint64(tableSectors.size()) < tableCount; ++i)
            tableSectors.push_back(At<quint32>(FHeader, 0x4C + 4 * i));
        quint32 next = At<quint32>(FHeader, 0x44);
        for (qint64 hops = 0; qint64(tableSectors.size()) < tableCount; ++hops) {
            if (next == EndOfChain || next == FreeSector || hops > FSectorCount)
                Damaged("the table's list ends early");
            const QByteArray list = Sector(next);
            // The last number of a list sector links to the next list, so a 512-byte sector gives
            // 127 table sectors and the link at byte 508.
            const int entries = FSectorSize / 4 - 1;
            for (int i = 0; i < entries && qint64(tableSectors.size()) < tableCount; ++i)
                tableSectors.push_back(At<quint32>(list, 4 * i));
            next = At<quint32>(list, 4 * entries);
        }
        for (const quint32 sector : tableSectors) {
            const QByteArray part = Sector(sector);
            // Parts are appended in list order, so FTable[n] is the sector that follows sector n.
            for (int i = 0; i < FSectorSize / 4; ++i)
                FTable.push_back(At<quint32>(part, 4 * i));
        }
    }

    // The sectors of a chain, cut to ASize (all of them for a negative size).
    QByteArray Chain(quint32 AStart, qint64 ASize)
    {
        QByteArray data;
        for (quint32 sector = AStart; sector != EndOfChain; sector = FTable[sector]) {
            // A loop in the chain, or one longer than the file, is damage.
            if (sector >= FTable.size() || data.size() >= FSectorCount * FSectorSize)
                Damaged("a broken chain");
            // Comes after the range check, so even the link past the last needed sector must be
            // valid or the end mark.
            if (ASize >= 0 && data.size() >= ASize)
                break;
            data += Sector(sector);
        }
        if (ASize >= 0) {
            if (data.size() < ASize)
                Damaged("a stream is cut short");
            data.truncate(ASize);
        }
        return data;
    }

    QByteArray MiniChain(const QByteArray& AMiniStream, quint32 AStart, qint64 ASize)
    {
        constexpr int MiniSize = 64;
        const QByteArray table = Chain(At<quint32>(FHeader, 0x3C), -1);
        QByteArray data;
        // A stream of 100 bytes takes two pieces, 128 bytes, and is cut afterwards. The successor
        // of piece 3 is at byte 12 of the mini table.
        for (quint32 sector = AStart; data.size() < ASize; sector = At<quint32>(table, 4 * qsizetype(sector))) {
            // The last test ends a looping chain, which would otherwise repeat pieces until the
            // claimed size was reached.
            if (sector == EndOfChain || qsizetype(sector) * MiniSize + MiniSize > AMiniStream.size()
                || data.size() > AMiniStream.size())
                Damaged("a broken mini chain");
            data += AMiniStream.mid(qsizetype(sector) * MiniSize, MiniSize);
        }
        data.truncate(ASize);
        return data;
    }

    QFile FFile;
    QByteArray FHeader;
    int FSectorSize = 512;
    qint64 FSectorCount = 0;
    std::vector<quint32> FTable;
};

} // namespace

QByteArray ReadCompoundStream(const QString& AFileName, const QStringList& ANames, qint64 AMaxSize)
{
    TCompoundFile file(AFileName, AMaxSize);
    return file.Stream(ANames);
}
