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
