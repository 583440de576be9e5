/*
 * Holds an INI text in memory as a preamble and a list of sections with their lines, in file
 * order, so that comments and unknown lines survive a write-back. Indexes of folded names lead to
 * positions in those lists and must be renewed whenever entries are removed. Typed reads go
 * through FindValue and fall back to the caller's default; typed writes turn the value into text
 * and end in WriteString. Changes stay in memory until UpdateFile writes them to the stream or
 * file.
 */
#include "Common.IniFile.h"

#include "Common.InputFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>
#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

// Line breaks inside a name or value would end the line and could start a
// new section or key: they become blanks.
QString OneLine(const QString& Text)
{
    if (!Text.contains(QLatin1Char('\n')) && !Text.contains(QLatin1Char('\r')))
        return Text;
    // Each character is replaced by itself, so "a\r\nb" becomes "a", two blanks and "b".
    QString s = Text;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Gives names the form Parse gives them, so a name written now is found again after a reload.
QString CleanName(const QString& Name)
{
    return OneLine(Name).trimmed();
}

// Reads a whole number in decimal or, after "$" or "0x", in hexadecimal, with an optional sign in
// front: "-$10" is -16. On failure Value is left untouched.
bool ParseInt64(const QString& Text, qint64& Value)
{
    QString t = Text.trimmed();
    if (t.isEmpty())
        return false;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return false;
    // Only digits may be left by now: "--5", "$0x5" and "- 5" all fail here.
    for (QChar c : t) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!digit && !hex)
            return false;
    }
    bool ok = false;
    const quint64 magnitude = t.toULongLong(&ok, base);
    if (!ok)
        return false;
    // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign
    // and refused without.
    const quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max()) + (negative ? 1u : 0u);
    if (magnitude > limit)
        return false;
    // Negated while unsigned, because the lowest qint64 has no positive counterpart and negating
    // it as signed would overflow.
    Value = negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
    return true;
}

// Two-digit years of the user's formats are taken as 1950 to 2049.
bool TwoDigitYearToShift(int Year, const QString& Format)
{
    // Qt reads a two-digit "24" as 1924, which the callers move to 2024; "75" stays 1975. With
    // "yyyy" in the format the year was written in full, so 1924 is meant.
    return !Format.contains(QLatin1String("yyyy")) && Year < 1950;
}

QDate ParseLocaleDate(const QString& Text)
{
    const QLocale locale = QLocale::system();
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const QDate d = locale.toDate(Text, format);
    return d.isValid() && TwoDigitYearToShift(d.year(), format) ? d.addYears(100) : d;
}

QDateTime ParseLocaleDateTime(const QString& Text)
{
    const QLocale locale = QLocale::system();
    const QString format = locale.dateTimeFormat(QLocale::ShortFormat);
    const QDateTime dt = locale.toDateTime(Text, format);
    return dt.isValid() && TwoDigitYearToShift(dt.date().year(), format) ? dt.addYears(100) : dt;
}

QDate ParseDate(const QString& Text)
{
    // ISO comes first because WriteDate stores that form; the system's short format is for dates
    // typed by hand.
    const QDate iso = QDate::fromString(Text, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return ParseLocaleDate(Text);
}

QTime ParseTime(const QString& Text)
{
    // From the strictest form to the loosest: ISO, as WriteTime stores it, then the system's short
    // and long formats.
    QTime t = QTime::fromString(Text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QLocale::system().toTime(Text, QLocale::ShortFormat);
    if (!t.isValid())
        t = QLocale::system().toTime(Text, QLocale::LongFormat);
    return t;
}

QDateTime ParseDateTime(const QString& Text)
{
    QDateTime dt = QDateTime::fromString(Text, Qt::ISODateWithMs);
    // A text with an offset is converted to the same moment in local time; one without is taken as
    // local already.
    if (dt.isValid())
        return dt.toLocalTime();
    dt = ParseLocaleDateTime(Text);
    if (dt.isValid())
        return dt;
    const QDate d = ParseDate(Text);
    // startOfDay rather than 00:00, since in some time zones a clock change skips midnight.
    return d.isValid() ? d.startOfDay() : QDateTime();
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString& FileName) : FFileName(FileName)
{
    // A missing file is no error: the object stays empty, and UpdateFile can create the file
    // later.
    if (!QFileInfo::exists(FileName))
        return;
    // Only a regular file, within a bound: a pipe in its place would hold
    // the start for ever.
    QString error;
    const std::optional<QByteArray> text = ReadRegularFile(FileName, MaxIniFileSize, &error);
    if (!text)
        throw EIniFileError(error.toStdString());
    const QByteArray& data = *text;
    // Decoded leniently, bytes that are not UTF-8 would turn into replacement
    // characters, and the next write-back would destroy them for good.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode only prepares the work; building the QString carries it out. Without this, hasError
    // would have nothing to report.
    static_cast<void>(QString(decoder.decode(data)));
    if (decoder.hasError())
        throw EIniFileError(("\"" + FileName + "\" is not UTF-8 text").toStdString());
    SetText(data);
    // The raw bytes as read, not ToBytes of them. A file laid out differently, for example without
    // the byte order mark, therefore counts as changed at the next UpdateFile.
    FOnDisk = data;
    FOnDiskKnown = true;
}

TMemIniFile::TMemIniFile(QIODevice* Stream) : FStream(Stream)
{
    // Reads from the stream's current position, while UpdateFile writes from the start. A null or
    // unreadable stream leaves the object empty.
    if (FStream && FStream->isReadable())
        SetText(FStream->readAll());
}

void TMemIniFile::TSection::Reindex()
{
    // Walk backwards so the first line of a repeated key wins, as on reading.
    Index.clear();
    // With the keys A, B, a, the entry for "a" is first set to 2 and at the end overwritten with
    // 0.
    for (int i = static_cast<int>(Lines.size()) - 1; i >= 0; --i)
        if (!Lines[static_cast<size_t>(i)].Key.isEmpty())
            Index.insert(Fold(Lines[static_cast<size_t>(i)].Key), i);
}

// The one form in which names are compared: trimmed, on one line and without regard to case. Every
// index key must pass through here, or lookups miss it.
QString TMemIniFile::Fold(const QString& Name)
{
    return CleanName(Name).toCaseFolded();
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& Section) const
{
    const auto it = FSectionIndex.constFind(Fold(Section));
    // Points into FSections, so it must not be kept across a call that adds or removes a section.
    return it == FSectionIndex.cend() ? nullptr : &FSections[static_cast<size_t>(*it)];
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& Section)
{
    const auto it = FSectionIndex.constFind(Fold(Section));
    return it == FSectionIndex.cend() ? nullptr : &FSections[static_cast<size_t>(*it)];
}

TMemIniFile::TSection& TMemIniFile::AddSection(const QString& Section)
{
    // Two sections with the same folded name never arise, which lets the index hold a single
    // position for each.
    if (TSection* existing = FindSection(Section))
        return *existing;
    FSections.push_back(TSection{CleanName(Section), {}, {}});
    FSectionIndex.insert(Fold(Section), static_cast<int>(FSections.size()) - 1);
    return FSections.back();
}

const QString* TMemIniFile::FindValue(const QString& Section, const QString& Ident) const
{
    const TSection* section = FindSection(Section);
    if (!section)
        return nullptr;
    const auto it = section->Index.constFind(Fold(Ident));
    // A null pointer means the key is absent; a key with nothing after "=" gives a pointer to an
    // empty text. The typed reads depend on that difference.
    return it == section->Index.cend() ? nullptr : &section->Lines[static_cast<size_t>(*it)].Value;
}

void TMemIniFile::Clear()
{
    // FOnDisk is left alone, so UpdateFile still compares the new content with what the file held.
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
}

void TMemIniFile::SetText(const QByteArray& Data)
{
    QByteArrayView view(Data);
    if (view.startsWith(Utf8Bom))
        view = view.sliced(Utf8Bom.size());
    Parse(QString::fromUtf8(view));
}

void TMemIniFile::Parse(const QString& Text)
{
    Clear();
    // The section being filled. It is set anew at each header, the only place where Parse adds a
    // section, so a growing FSections does not leave it pointing at an old position.
    TSection* current = nullptr;
    qsizetype start = 0;
    const qsizetype length = Text.size();
    // Ends lines at "\n", "\r" or "\r\n". For "a\r\nb" the first line ends at 1, the pair moves
    // end to 2 and the next line starts at 3; after "b" start is 5, past the length of 4.
    while (start <= length) {
        qsizetype end = start;
        while (end < length && Text[end] != QLatin1Char('\n') && Text[end] != QLatin1Char('\r'))
            ++end;
        const QString line = Text.mid(start, end - start).trimmed();
        if (end < length && Text[end] == QLatin1Char('\r') && end + 1 < length && Text[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;

        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')) && line.size() >= 2) {
            // A repeated section continues the first one, so nothing in it is lost.
            current = &AddSection(line.mid(1, line.size() - 2));
            continue;
        }
        // Everything before the first header is kept as plain text, even "key=value" lines, so no
        // read finds them.
        if (!current) {
            FPreamble.push_back(line);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const bool comment = line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
        // Comments, lines without "=" and lines with nothing before it, such as "=5", are stored
        // with an empty Key: reads pass over them and ToText writes them back as they are.
        if (comment || eq <= 0 || line.left(eq).trimmed().isEmpty()) {
            current->Lines.push_back(TLine{QString(), line});
            continue;
        }
        const QString key = line.left(eq).trimmed();
        // Only the first "=" separates: "a=b=c" is the key "a" with the value "b=c".
        current->Lines.push_back(TLine{key, line.mid(eq + 1).trimmed()});
        const QString folded = Fold(key);
        // A repeated key keeps its line, but the index stays on the first one, which is the one
        // reads and writes use.
        if (!current->Index.contains(folded))
            current->Index.insert(folded, static_cast<int>(current->Lines.size()) - 1);
    }
}

QString TMemIniFile::ToText() const
{
    QString out;
    for (const QString& line : FPreamble)
        out += line + QLatin1Char('\n');
    // Parse drops blank lines and this function sets its own, so text that has been through both
    // once no longer changes its layout.
    if (!FPreamble.empty() && !FSections.empty())
        out += QLatin1Char('\n');
    for (const TSection& section : FSections) {
        out += QLatin1Char('[') + section.Name + QLatin1String("]\n");
        for (const TLine& line : section.Lines) {
            if (line.Key.isEmpty())
                out += line.Value;
            else
                out += line.Key + QLatin1Char('=') + line.Value;
            out += QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QByteArray TMemIniFile::ToBytes() const
{
    return Utf8Bom + ToText().toUtf8();
}

// --- strings ---------------------------------------------------------------

QString TMemIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    const QString* value = FindValue(Section, Ident);
    return value ? *value : Default;
}

void TMemIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    const QString key = CleanName(Ident);
    // An empty key marks a comment line in TLine, so a value stored under one could not be found
    // again.
    if (key.isEmpty())
        return;
    TSection& section = AddSection(Section);
    const QString value = OneLine(Value);
    const auto it = section.Index.constFind(Fold(key));
    if (it != section.Index.cend()) {
        // Only the value changes; the line keeps its place and the key its spelling. A new key
        // goes to the end of the section.
        section.Lines[static_cast<size_t>(*it)].Value = value;
        return;
    }
    section.Lines.push_back(TLine{key, value});
    section.Index.insert(Fold(key), static_cast<int>(section.Lines.size()) - 1);
}

// --- numbers ---------------------------------------------------------------

int TMemIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const
{
    const QString* text = FindValue(Section, Ident);
    qint64 v = 0;
    // A number outside int gives Default instead of being cut short: "3000000000" is not read as a
    // negative value.
    if (!text || !ParseInt64(*text, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return Default;
    return static_cast<int>(v);
}

void TMemIniFile::WriteInteger(const QString& Section, const QString& Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

qint64 TMemIniFile::ReadInt64(const QString& Section, const QString& Ident, qint64 Default) const
{
    const QString* text = FindValue(Section, Ident);
    qint64 v = 0;
    return text && ParseInt64(*text, v) ? v : Default;
}

void TMemIniFile::WriteInt64(const QString& Section, const QString& Ident, qint64 Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TMemIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    const QString* text = FindValue(Section, Ident);
    if (!text)
        return Default;
    const QString t = text->trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    qint64 v = 0;
    // Any other number than 0 is true, so "2" and "-1" are; a word such as "yes" gives Default.
    return ParseInt64(t, v) ? v != 0 : Default;
}

void TMemIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TMemIniFile::ReadFloat(const QString& Section, const QString& Ident, double Default) const
{
    const QString* text = FindValue(Section, Ident);
    if (!text)
        return Default;
    const QString t = text->trimmed();
    bool ok = false;
    // The C locale comes first because WriteFloat writes a point whatever the system's language.
    // The system locale then accepts a hand-typed "1,5" where the comma is the decimal sign.
    double v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        v = QLocale::system().toDouble(t, &ok);
    // "nan" and "inf" may parse, but are not passed on to callers.
    return ok && std::isfinite(v) ? v : Default;
}

void TMemIniFile::WriteFloat(const QString& Section, const QString& Ident, double Value)
{
    // The shortest text that reads back as the same double: 0.1 is stored as "0.1", not with 17
    // digits.
    WriteString(Section, Ident, QString::number(Value, 'g', QLocale::FloatingPointShortest));
}

// --- dates -----------------------------------------------------------------

QDate TMemIniFile::ReadDate(const QString& Section, const QString& Ident, const QDate& Default) const
{
    const QString* text = FindValue(Section, Ident);
    // An empty value counts as not set. WriteDate stores an invalid date that way, so reading it
    // back gives Default.
    if (!text || text->trimmed().isEmpty())
        return Default;
    const QDate d = ParseDate(text->trimmed());
    return d.isValid() ? d : Default;
}

void TMemIniFile::WriteDate(const QString& Section, const QString& Ident, const QDate& Value)
{
    WriteString(Section, Ident, Value.isValid() ? Value.toString(Qt::ISODate) : QString());
}

QTime TMemIniFile::ReadTime(const QString& Section, const QString& Ident, const QTime& Default) const
{
    const QString* text = FindValue(Section, Ident);
    if (!text || text->trimmed().isEmpty())
        return Default;
    const QTime t = ParseTime(text->trimmed());
    return t.isValid() ? t : Default;
}

void TMemIniFile::WriteTime(const QString& Section, const QString& Ident, const QTime& Value)
{
    // Written with milliseconds, which ParseTime reads back through its ISO form.
    WriteString(Section, Ident, Value.isValid() ? Value.toString(QStringLiteral("HH:mm:ss.zzz")) : QString());
}

QDateTime TMemIniFile::ReadDateTime(const QString& Section, const QString& Ident, const QDateTime& Default) const
{
    const QString* text = FindValue(Section, Ident);
    if (!text || text->trimmed().isEmpty())
        return Default;
    const QDateTime dt = ParseDateTime(text->trimmed());
    return dt.isValid() ? dt : Default;
}

void TMemIniFile::WriteDateTime(const QString& Section, const QString& Ident, const QDateTime& Value)
{
    if (!Value.isValid()) {
        WriteString(Section, Ident, QString());
        return;
    }
    // A local time prints without its offset. Fixing the offset first gives a text like
    // "2024-05-01T10:00:00.000+02:00", which names the same moment after a change of time zone and
    // in the hour that repeats in autumn.
    const QDateTime local = Value.toLocalTime();
    WriteString(Section, Ident, local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

// --- binary ----------------------------------------------------------------

QByteArray TMemIniFile::ReadBinary(const QString& Section, const QString& Ident) const
{
    const QString* text = FindValue(Section, Ident);
    if (!text)
        return {};
    const QByteArray hex = text->toLatin1();
    QByteArray out;
    out.reserve(hex.size() / 2);
    // Takes two digits per byte and stops at the first pair that is not hexadecimal, keeping what
    // came before: "0AFFx1" gives the bytes 0A and FF. A single digit at the end is ignored.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out.append(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

void TMemIniFile::WriteBinary(const QString& Section, const QString& Ident, const QByteArray& Value)
{
    WriteString(Section, Ident, QString::fromLatin1(Value.toHex().toUpper()));
}

// --- sections --------------------------------------------------------------

bool TMemIniFile::SectionExists(const QString& Section) const
{
    return FindSection(Section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    return FindValue(Section, Ident) != nullptr;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(FSections.size()));
    for (const TSection& section : FSections)
        names << section.Name;
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& Section) const
{
    // Names come in file order and as spelled there; a repeated key is listed each time it occurs,
    // although reads use only its first line.
    QStringList keys;
    if (const TSection* section = FindSection(Section))
        for (const TLine& line : section->Lines)
            if (!line.Key.isEmpty())
                keys << line.Key;
    return keys;
}

QStringList TMemIniFile::ReadSectionValues(const QString& Section) const
{
    QStringList lines;
    if (const TSection* section = FindSection(Section))
        for (const TLine& line : section->Lines)
            if (!line.Key.isEmpty())
                lines << line.Key + QLatin1Char('=') + line.Value;
    return lines;
}

void TMemIniFile::EraseSection(const QString& Section)
{
    const auto it = FSectionIndex.constFind(Fold(Section));
    if (it == FSectionIndex.cend())
        return;
    // Must precede the clear below, which ends the life of the iterator. Every later section moves
    // down by one, so the whole index is rebuilt: with section 1 of four removed, 2 and 3 become 1
    // and 2.
    FSections.erase(FSections.begin() + *it);
    FSectionIndex.clear();
    for (int i = 0; i < static_cast<int>(FSections.size()); ++i)
        FSectionIndex.insert(Fold(FSections[static_cast<size_t>(i)].Name), i);
}

void TMemIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    TSection* section = FindSection(Section);
    if (!section)
        return;
    const QString folded = Fold(Ident);
    if (!section->Index.contains(folded))
        return;
    // Removes every line with this key. If only the first went, Reindex would bring a repeated one
    // to light and the key would still exist with an older value. Comment lines have no key and
    // stay.
    std::erase_if(section->Lines, [&](const TLine& line) { return !line.Key.isEmpty() && Fold(line.Key) == folded; });
    section->Reindex();
}

// --- write-back ------------------------------------------------------------

void TMemIniFile::UpdateFile()
{
    const QByteArray data = ToBytes();
    if (FStream) {
        // Written over the old content from the start; a short write counts as a failure.
        if (!FStream->seek(0) || FStream->write(data) != data.size())
            throw EIniFileError(("Cannot write the settings stream: " + FStream->errorString()).toStdString());
        // Cuts off what is left of a longer old text: after 80 bytes over 100, the last 20 would
        // otherwise be read as further lines.
        if (auto* file = qobject_cast<QFileDevice*>(FStream))
            file->resize(data.size());
        else if (auto* buffer = qobject_cast<QBuffer*>(FStream))
            buffer->buffer().truncate(data.size());
        return;
    }
    // With neither stream nor file name the object lives in memory only, and there is nothing to
    // write.
    if (FFileName.isEmpty())
        return;
    // Spares the disk when nothing changed since this object last read or wrote the file. The
    // check for existence makes a file deleted meanwhile appear again.
    if (FOnDiskKnown && data == FOnDisk && QFileInfo::exists(FFileName))
        return;
    QString error;
    if (!WriteFileAtomically(FFileName, data, &error, FWriteFault))
        throw EIniFileError(error.toStdString());
    // Reached only after a successful write, so a failed one leaves the old state and the next
    // call tries again.
    FOnDisk = data;
    FOnDiskKnown = true;
}
