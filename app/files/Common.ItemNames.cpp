#include "Common.ItemNames.h"

#include <algorithm>

namespace {

unsigned Code(QChar AChar)
{
    return AChar.unicode();
}

unsigned Code(char AByte)
{
    return static_cast<unsigned char>(AByte);
}

bool IsRefused(unsigned ACode)
{
    return ACode < 0x20 || ACode == 0xFFFE || ACode == 0xFFFF;
}

// Both forms take the same steps: in UTF-8 "/", "." and every C0 control are
// single bytes that no other character contains; U+FFFE and U+FFFF, three
// bytes each, are looked for apart.
template <typename TView>
bool IsCleanCarriablePath(TView APath)
{
    if (APath.isEmpty() || Code(APath[0]) != '/')
        return false;
    qsizetype begin = 1;
    for (;;) {
        qsizetype end = begin;
        while (end < APath.size() && Code(APath[end]) != '/') {
            if (IsRefused(Code(APath[end])))
                return false;
            ++end;
        }
        const qsizetype length = end - begin;
        if (length == 0)
            return false;  // "//", or a trailing "/"
        if (Code(APath[begin]) == '.' && (length == 1 || (length == 2 && Code(APath[begin + 1]) == '.')))
            return false;
        if (end == APath.size())
            return true;
        begin = end + 1;
    }
}

} // namespace

bool HasCarriableChars(QStringView AText)
{
    return std::none_of(AText.begin(), AText.end(), [](QChar c) { return IsRefused(Code(c)); });
}

bool IsCarriableName(QStringView AName)
{
    return HasCarriableChars(AName) && !AName.contains(QLatin1Char('/'));
}

bool IsCarriablePath(QStringView APath)
{
    return IsCleanCarriablePath(APath);
}

bool IsCarriablePath(QByteArrayView APath)
{
    return IsCleanCarriablePath(APath) && APath.isValidUtf8() && !APath.contains("\xEF\xBF\xBE")
           && !APath.contains("\xEF\xBF\xBF");
}

namespace {

// The length of the UTF-8 sequence that begins at ABytes[AAt], 0 when the
// bytes there are none (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, or cut short).
qsizetype Utf8SequenceAt(QByteArrayView ABytes, qsizetype AAt)
{
    const unsigned lead = Code(ABytes[AAt]);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (AAt + length > ABytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const unsigned next = Code(ABytes[AAt + i]);
        if (next < (i == 1 ? low : 0x80u) || next > (i == 1 ? high : 0xBFu))
            return 0;
    }
    return length;
}

} // namespace

QString ShownName(QByteArrayView ABytes)
{
    QString shown;
    shown.reserve(ABytes.size());
    qsizetype at = 0;
    while (at < ABytes.size()) {
        const qsizetype length = Utf8SequenceAt(ABytes, at);
        if (length == 0) {
            shown += QStringLiteral("\\x") + QString::number(Code(ABytes[at]), 16).toUpper().rightJustified(2, u'0');
            ++at;
            continue;
        }
        shown += QString::fromUtf8(ABytes.sliced(at, length));
        at += length;
    }
    return shown;
}
