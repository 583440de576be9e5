#pragma once

#include "Common.AtomicFile.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTime>

#include <stdexcept>
#include <vector>

class QIODevice;

// The largest INI file read (the settings, a profile): a settings file is a
// few kilobytes, and one of this size already takes some 130 MB as text and
// lines in memory.
inline constexpr qint64 MaxIniFileSize = qint64(16) << 20;

// Raised when the INI text cannot be read from or written back to its file
// or stream.
class EIniFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An INI file held in memory: "[Section]" lines open sections, "Key=Value"
// lines hold values. Section and key names are compared without regard to
// case; the file's order, comments and lines we do not understand are kept
// and written back where they were. Text is written as UTF-8 with a byte-order
// mark and read as UTF-8 with or without one.
//
// Dates, times, date-times and decimals are written in one invariant form
// (ISO 8601 and a "." decimal point), so the file reads the same under any
// locale; values written in the user's short date or number format are still
// read.
//
// Reads never fail: a missing key, or a text that does not convert to the
// type asked for, gives the default passed in. Only UpdateFile (and the
// constructors that read a file or stream) raise EIniFileError.
class TMemIniFile
{
public:
    // An empty INI object that writes back nowhere until a file name is set.
    TMemIniFile() = default;
    // Reads FileName when it exists (a missing file gives an empty object);
    // UpdateFile writes back to it. Raises when the file exists but cannot be
    // read or is not UTF-8 text.
    explicit TMemIniFile(const QString& FileName);
    // Reads the stream from its current position; UpdateFile writes the whole
    // text into the stream from its start and cuts it there. The stream must
    // outlive this object.
    explicit TMemIniFile(QIODevice* Stream);

    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& FileName) { FFileName = FileName; }

    // Whole-text access.
    void SetText(const QByteArray& Data);   // replaces the contents (BOM optional)
    QByteArray ToBytes() const;             // the file's bytes: BOM + UTF-8 text
    QString ToText() const;                 // the text without BOM
    void Clear();

    // Strings.
    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);

    // Numbers: decimal, optional sign; "0x" or "$" prefixes read as hexadecimal.
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
    void WriteInteger(const QString& Section, const QString& Ident, int Value);
    qint64 ReadInt64(const QString& Section, const QString& Ident, qint64 Default) const;
    void WriteInt64(const QString& Section, const QString& Ident, qint64 Value);

    // Booleans: written "1"/"0"; read "1"/"0", "true"/"false" (any case) or any
    // integer (non-zero is true).
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
    void WriteBool(const QString& Section, const QString& Ident, bool Value);

    // Decimals: written with "." and the shortest text that reads back exactly.
    double ReadFloat(const QString& Section, const QString& Ident, double Default) const;
    void WriteFloat(const QString& Section, const QString& Ident, double Value);

    // Dates "yyyy-MM-dd", times "HH:mm:ss.zzz", date-times ISO 8601 local time
    // with its UTC offset ("2024-05-01T13:45:00.000+02:00", read back as local
    // time). A null value is written as an empty text, and an empty text reads
    // as the default. Reading also accepts the user's short date format.
    QDate ReadDate(const QString& Section, const QString& Ident, const QDate& Default) const;
    void WriteDate(const QString& Section, const QString& Ident, const QDate& Value);
    QTime ReadTime(const QString& Section, const QString& Ident, const QTime& Default) const;
    void WriteTime(const QString& Section, const QString& Ident, const QTime& Value);
    QDateTime ReadDateTime(const QString& Section, const QString& Ident, const QDateTime& Default) const;
    void WriteDateTime(const QString& Section, const QString& Ident, const QDateTime& Value);

    // Binary values as hexadecimal text, two upper-case digits per byte.
    // Reading stops at the first pair that is not hexadecimal; a missing key
    // gives an empty array.
    QByteArray ReadBinary(const QString& Section, const QString& Ident) const;
    void WriteBinary(const QString& Section, const QString& Ident, const QByteArray& Value);

    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;
    // Section names in file order.
    QStringList ReadSections() const;
    // Key names of a section in file order; empty when the section is absent.
    QStringList ReadSection(const QString& Section) const;
    // "Key=Value" lines of a section in file order.
    QStringList ReadSectionValues(const QString& Section) const;
    void EraseSection(const QString& Section);
    // Removes the key for good (every copy of it in the section).
    void DeleteKey(const QString& Section, const QString& Ident);

    // Writes the whole text back to the file (atomically) or the stream.
    // Does nothing when there is neither, or when the file already holds
    // exactly this text. Raises EIniFileError on failure; the file on disk is
    // then left as it was.
    void UpdateFile();

    // Test seam for the atomic write of UpdateFile.
    void SetWriteFault(TAtomicWriteFault Fault) { FWriteFault = std::move(Fault); }

private:
    struct TLine
    {
        QString Key;     // empty for a line that is not a key (comment, unknown text)
        QString Value;   // the value, or the whole line when Key is empty
    };
    struct TSection
    {
        QString Name;
        std::vector<TLine> Lines;
        QHash<QString, int> Index;   // folded key -> first line holding it
        void Reindex();
    };

    static QString Fold(const QString& Name);
    const TSection* FindSection(const QString& Section) const;
    TSection* FindSection(const QString& Section);
    TSection& AddSection(const QString& Section);
    const QString* FindValue(const QString& Section, const QString& Ident) const;
    void Parse(const QString& Text);

    QString FFileName;
    QIODevice* FStream = nullptr;
    std::vector<QString> FPreamble;          // lines before the first section
    std::vector<TSection> FSections;
    QHash<QString, int> FSectionIndex;        // folded name -> index into FSections
    QByteArray FOnDisk;                       // what the file held when last read or written
    bool FOnDiskKnown = false;
    TAtomicWriteFault FWriteFault;
};
