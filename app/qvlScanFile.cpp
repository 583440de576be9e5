#include "qvlScanFile.h"

#include "Common.AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace {

constexpr char Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype InflateChunk = 0xFFFFF;

QByteArray Deflate(const QByteArray& AData)
{
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
        throw EScanFileError("Could not start the compressor");
    QByteArray out;
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(AData.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    zs.avail_in = static_cast<uInt>(AData.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype written = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw EScanFileError("Could not compress the scan");
    out.truncate(written);
    return out;
}

QByteArray Inflate(const QByteArray& AData, qint64 AMaxContent)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EScanFileError("Could not start the decompressor");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    zs.avail_in = static_cast<uInt>(AData.size());
    QByteArray out;
    QByteArray chunk(InflateChunk, Qt::Uninitialized);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw EScanFileError("The scan file is not a valid compressed stream");
        }
        const qsizetype got = chunk.size() - zs.avail_out;
        // A small file that unpacks into gigabytes is refused before it fills the memory.
        if (out.size() + got > AMaxContent) {
            inflateEnd(&zs);
            throw EScanFileError("The scan file holds more data than a scan file can");
        }
        out.append(chunk.constData(), got);
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
            inflateEnd(&zs);
            throw EScanFileError("The scan file is truncated");
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace

bool IsAcceptedPath(const QString& APath)
{
    if (!APath.startsWith(QLatin1Char('/')) || QDir::cleanPath(APath) != APath)
        return false;
    for (const QChar c : APath)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString ScanFileLine(bool AChecked, const QString& ADisplayPath, const QString& AName)
{
    QString line = AChecked ? QStringLiteral("+") : QStringLiteral("-");
    line += ADisplayPath;
    if (!ADisplayPath.endsWith(QLatin1Char('/')))
        line += QLatin1Char('/');
    return line + AName;
}

QByteArray EncodeScanFile(const QByteArray& ASettings, const QStringList& ALines)
{
    QByteArray content;
    content.resize(8);
    qToLittleEndian<qint64>(ASettings.size(), content.data());
    content += ASettings;
    content += Bom;
    for (const QString& line : ALines) {
        content += line.toUtf8();
        content += '\n';
    }
    return Deflate(content);
}

void WriteScanFile(const QString& AFileName, const QByteArray& ASettings, const QStringList& ALines)
{
    const QByteArray data = EncodeScanFile(ASettings, ALines);
    if (!QDir().mkpath(QFileInfo(AFileName).absolutePath()))
        throw EScanFileError("Could not create the folder of " + AFileName.toStdString());
    QString error;
    if (!WriteFileAtomically(AFileName, data, &error))
        throw EScanFileError(error.toStdString());
}

TScanFileContent DecodeScanFile(const QByteArray& AData, qint64 AMaxContent)
{
    const QByteArray content = Inflate(AData, AMaxContent);
    TScanFileContent result;
    if (content.size() <= 8)
        return result;
    const qint64 n = qFromLittleEndian<qint64>(content.constData());
    if (n <= 0)
        return result;
    // The length is checked against what is there before anything is copied.
    if (n > content.size() - 8)
        throw EScanFileError("The scan file's settings block is cut short");
    result.HasSettings = true;
    result.Settings = content.mid(8, static_cast<qsizetype>(n));
    QByteArray rest = content.mid(8 + static_cast<qsizetype>(n));
    if (rest.startsWith(Bom))
        rest.remove(0, 3);
    for (QString line : QString::fromUtf8(rest).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.size() < 2 || (line[0] != QLatin1Char('+') && line[0] != QLatin1Char('-')))
            continue;
        if (IsAcceptedPath(line.mid(1)))
            result.Lines << line;
    }
    return result;
}

TScanFileContent ReadScanFile(const QString& AFileName, qint64 AMaxContent)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EScanFileError("Could not open " + AFileName.toStdString() + ": " + file.errorString().toStdString());
    if (file.size() > AMaxContent)
        throw EScanFileError("The scan file is larger than a scan file can be");
    return DecodeScanFile(file.readAll(), AMaxContent);
}
