#pragma once

// Damaged inputs a scan meets, made byte by byte (no library that could
// repair them on the way): a zip archive cut in half, zip members whose
// names leave the archive, a picture that does not decode and a JPEG with
// one bit changed. Each is said in the log and counted once, in the words of
// its log line, among what the scan left out; the window, the engine and the
// scan runner are tested with the same table.

#include "uScanTypes.Enums.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace korvane::test {

inline std::uint32_t Crc32Of(const QByteArray& AData)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : AData) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A zip archive of stored members, written as the format says, whatever
// their names are (libzip and Python's zipfile both mend some).
inline QByteArray StoredZip(const std::vector<std::pair<QByteArray, QByteArray>>& AMembers)
{
    const auto put = [](QByteArray& AOut, std::uint64_t AValue, int ABytes) {
        for (int i = 0; i < ABytes; ++i)
            AOut.append(static_cast<char>((AValue >> (8 * i)) & 0xFF));
    };
    constexpr std::uint64_t DosDate = (44u << 25) | (1u << 21) | (1u << 16) | (12u << 11);  // 2024-01-01 12:00
    QByteArray zip;
    QByteArray directory;
    for (const auto& [name, content] : AMembers) {
        const std::uint32_t crc = Crc32Of(content);
        const auto offset = static_cast<std::uint64_t>(zip.size());
        put(zip, 0x04034b50, 4);
        put(zip, 10, 2);  // version needed
        put(zip, 0, 2);   // flags
        put(zip, 0, 2);   // stored
        put(zip, DosDate, 4);
        put(zip, crc, 4);
        put(zip, static_cast<std::uint64_t>(content.size()), 4);
        put(zip, static_cast<std::uint64_t>(content.size()), 4);
        put(zip, static_cast<std::uint64_t>(name.size()), 2);
        put(zip, 0, 2);
        zip += name;
        zip += content;
        put(directory, 0x02014b50, 4);
        put(directory, 20, 2);  // made by
        put(directory, 10, 2);  // version needed
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, DosDate, 4);
        put(directory, crc, 4);
        put(directory, static_cast<std::uint64_t>(content.size()), 4);
        put(directory, static_cast<std::uint64_t>(content.size()), 4);
        put(directory, static_cast<std::uint64_t>(name.size()), 2);
        put(directory, 0, 2);  // extra
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, 0, 4);  // external attributes
        put(directory, offset, 4);
        directory += name;
    }
    const auto directoryAt = static_cast<std::uint64_t>(zip.size());
    zip += directory;
    put(zip, 0x06054b50, 4);
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, AMembers.size(), 2);
    put(zip, AMembers.size(), 2);
    put(zip, static_cast<std::uint64_t>(directory.size()), 4);
    put(zip, directoryAt, 4);
    put(zip, 0, 2);
    return zip;
}

// A photograph-like picture (soft gradients and a few shapes) as a baseline
// JPEG of Qt's writer.
inline QByteArray PhotoJpeg(int AWidth = 320, int AHeight = 240)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            image.setPixel(x, y, qRgb(40 + 180 * x / AWidth, 60 + 150 * y / AHeight, 200 - 120 * x / AWidth));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 240, 40));
    painter.drawEllipse(AWidth / 8, AHeight / 6, AWidth / 3, AHeight / 3);
    painter.setBrush(QColor(20, 30, 90));
    painter.drawRect(AWidth / 2, AHeight / 2, AWidth / 3, AHeight / 4);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// The JPEG with one bit changed near the end of its picture data: the last
// stuffed zero after an 0xFF byte becomes 1, so the data holds a marker the
// decoder stops at ("Corrupt JPEG data: premature end of data segment"). The
// rows above it are decoded as they were: the picture still looks like its
// original. Empty when the data holds no stuffed byte.
inline QByteArray BitFlippedJpeg(QByteArray AJpeg)
{
    const qsizetype scan = AJpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = AJpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (scan < 0 || end < 0)
        return {};
    for (qsizetype i = end - 2; i > scan; --i)
        if (static_cast<std::uint8_t>(AJpeg[i]) == 0xFF && AJpeg[i + 1] == 0) {
            AJpeg[i + 1] = 1;
            return AJpeg;
        }
    return {};
}

// One damaged input: the files it takes (relative path, content), the mode
// and archive setting that meet it, and the log line that says it (relative
// to the scanned folder where it names a path) whose text before the path is
// the cause it is counted under.
struct TDamagedInput
{
    const char* Name;
    TComparisonMode Mode;
    bool Archives;
    std::vector<std::pair<QString, QByteArray>> Files;
    QString Cause;     // "Archive skipped (damaged)"
    QString Named;     // the path the log line names, relative
    QString Detail;    // what the line says after the path (its start)
    // The groups the scan finds all the same, as relative paths: what the
    // contents say (the copy beside an archive and its sound member) or, for
    // the damaged picture, that it still looks like its original.
    std::vector<QStringList> Groups;

    // The log line's start for a scan of ARoot.
    QString LogLine(const QString& ARoot) const
    {
        return Cause + QStringLiteral(": ") + ARoot + QLatin1Char('/') + Named + Detail;
    }
};

inline std::vector<TDamagedInput> DamagedInputs()
{
    const QByteArray text("a member's content, the same as its copy beside the archive\n");
    const QByteArray sound = StoredZip({{"a/b.txt", text}});
    const auto badName = [&](const char* ACase, const char* AMember) {
        return TDamagedInput{ACase,
                             cmSHA256,
                             true,
                             {{QStringLiteral("names.zip"), StoredZip({{AMember, text}, {"ok.txt", text}})},
                              {QStringLiteral("copy.txt"), text}},
                             QStringLiteral("File skipped (invalid name in archive)"),
                             QStringLiteral("names.zip/") + QString::fromLatin1(AMember),
                             QString(),
                             {{QStringLiteral("copy.txt"), QStringLiteral("names.zip/ok.txt")}}};
    };
    const QByteArray photo = PhotoJpeg();
    return {
        {"TruncatedZip",
         cmSHA256,
         true,
         {{QStringLiteral("cut.zip"), sound.left(sound.size() / 2)}, {QStringLiteral("copy.txt"), text}},
         QStringLiteral("Archive skipped (damaged)"),
         QStringLiteral("cut.zip"),
         QStringLiteral(": no end of central directory"),
         {}},
        badName("MemberClimbingOut", "../up.txt"),
        badName("AbsoluteMember", "/abs.txt"),
        badName("MemberWithABackslash", "a\\b.txt"),
        {"UndecodablePicture",
         cmStandard,
         false,
         {{QStringLiteral("photo.jpg"), photo}, {QStringLiteral("broken.jpg"), photo.left(200)}},
         QStringLiteral("File compared by content only (picture cannot be decoded)"),
         QStringLiteral("broken.jpg"),
         QStringLiteral(": "),
         {}},
        {"BitFlippedJpeg",
         cmStandard,
         false,
         {{QStringLiteral("photo.jpg"), photo}, {QStringLiteral("flipped.jpg"), BitFlippedJpeg(photo)}},
         QStringLiteral("File compared as decoded (damaged picture)"),
         QStringLiteral("flipped.jpg"),
         QStringLiteral(": Corrupt JPEG data: premature end of data segment"),
         {{QStringLiteral("flipped.jpg"), QStringLiteral("photo.jpg")}}},
    };
}

} // namespace korvane::test
