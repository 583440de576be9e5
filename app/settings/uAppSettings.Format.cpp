/*
 * Turns setting values into the text stored in the settings file and back, and masks secrets in
 * such a file. List values go out through EncodeListValue and return through HexToBytes,
 * BytesToText and SplitLines; a failure in either of the first two ends the decoding without a
 * value. The Boolean and number parsers refuse a text in the same way, with an empty optional, and
 * leave the fallback and the logging to their caller. The functions share constants only, so they
 * need no order of calls.
 */
#include "uAppSettings.Format.h"

#include "Common.CodeUtils.h"
#include "Common.IniFile.h"

#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);
const QByteArray Utf16LeBom("\xFF\xFE", 2);
const QByteArray Utf16BeBom("\xFE\xFF", 2);

// Client secrets, and the sign-ins earlier versions wrote into data sections.
const QStringList SecretKeys = {QStringLiteral("ClientSecret")};
const QStringList RefreshTokenKeys = {QStringLiteral("Token"), QStringLiteral("StorageData"),
                                      QStringLiteral("RefreshToken")};

// Digits are taken in pairs, high half first: "EF" gives 14 and 15, and (14 << 4) | 15 is 0xEF.
// Empty text passes the checks and gives an empty array, which later decodes to an empty list.
std::optional<QByteArray> HexToBytes(const QString& Text)
{
    if (Text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(Text.size() / 2);
    for (qsizetype i = 0; i < Text.size(); i += 2) {
        const int hi = HexDigit(Text[i]);
        const int lo = HexDigit(Text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(static_cast<char>((hi << 4) | lo));
    }
    return bytes;
}

std::optional<QString> BytesToText(const QByteArray& Bytes)
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    QByteArrayView view(Bytes);
    if (view.startsWith(Utf8Bom)) {
        view = view.sliced(Utf8Bom.size());
    } else if (view.startsWith(Utf16LeBom)) {
        encoding = QStringConverter::Utf16LE;
        view = view.sliced(Utf16LeBom.size());
    } else if (view.startsWith(Utf16BeBom)) {
        encoding = QStringConverter::Utf16BE;
        view = view.sliced(Utf16BeBom.size());
    }
    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for a
    // next call. The conversion runs when the result is assigned to the QString, so hasError() has
    // to be asked after that.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(view);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// As a string list loads text: every CR, LF or CR LF ends a line, and a last
// line without one still counts.
QStringList SplitLines(const QString& Text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = Text.size();
    while (start < length) {
        qsizetype end = start;
        while (end < length && Text[end] != u'\n' && Text[end] != u'\r')
            ++end;
        lines << Text.mid(start, end - start);
        // Steps onto the LF of a CR LF pair: in "a\r\nb" end moves from 1 to 2 and the next line
        // starts at 3. Otherwise an empty entry would appear between the two.
        if (end < length && Text[end] == u'\r' && end + 1 < length && Text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

bool InList(const QStringList& List, const QString& Key)
{
    return List.contains(Key.trimmed(), Qt::CaseInsensitive);
}

} // namespace

QString EncodeListValue(const QStringList& Lines)
{
    QByteArray bytes = Utf8Bom;
    for (const QString& line : Lines) {
        bytes += line.toUtf8();
        // The last entry gets its line feed too, which keeps a list of one empty string apart from
        // the empty list.
        bytes += '\n';
    }
    return QString::fromLatin1(bytes.toHex().toUpper());
}

std::optional<QStringList> DecodeListValue(const QString& HexText)
{
    const std::optional<QByteArray> bytes = HexToBytes(HexText.trimmed());
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text = BytesToText(*bytes);
    if (!text)
        return std::nullopt;
    return SplitLines(*text);
}

bool HasLineBreak(const QString& Text)
{
    return Text.contains(u'\n') || Text.contains(u'\r');
}

bool AnyHasLineBreak(const QStringList& Lines)
{
    return std::any_of(Lines.cbegin(), Lines.cend(), [](const QString& line) { return HasLineBreak(line); });
}

QString MakeCompositeKey(const QString& Section, const QString& Name)
{
    return Section + CompositeKeySeparator + Name;
}

std::pair<QString, QString> SplitCompositeKey(const QString& Key)
{
    const qsizetype at = Key.indexOf(CompositeKeySeparator);
    if (at < 0)
        return {Key, QString()};
    // "A$$$B$$$C" gives "A" and "B$$$C": a name may hold the separator, a section may not.
    return {Key.left(at), Key.mid(at + CompositeKeySeparator.size())};
}

std::optional<bool> ParseBoolText(const QString& Text)
{
    const QString t = Text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    if (const std::optional<qint64> number = ParseIntegerText(t))
        return *number != 0;
    return std::nullopt;
}

std::optional<qint64> ParseIntegerText(const QString& Text)
{
    bool ok = false;
    const qint64 value = Text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDecimalText(const QString& Text)
{
    const QString t = Text.trimmed();
    bool ok = false;
    double value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        value = QLocale::system().toDouble(t, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool IsSecretSettingKey(const QString& Key)
{
    return InList(SecretKeys, Key) || IsRefreshTokenKey(Key);
}

bool IsRefreshTokenKey(const QString& Key)
{
    return InList(RefreshTokenKeys, Key);
}

void RedactSecrets(TMemIniFile& Ini)
{
    // Empty secrets stay empty, so the result still shows which ones were set.
    for (const QString& section : Ini.ReadSections())
        for (const QString& key : Ini.ReadSection(section))
            if (IsSecretSettingKey(key) && !Ini.ReadString(section, key, QString()).isEmpty())
                Ini.WriteString(section, key, RedactedValue);
}

QByteArray RedactSettingsText(const QByteArray& IniBytes)
{
    TMemIniFile ini;
    ini.SetText(IniBytes);
    RedactSecrets(ini);
    return ini.ToBytes();
}
