/*
 * Reads two small files of the resources folder, the edition tag and the release date, and turns
 * every failure into a usable answer: an empty tag, or the current time. Nothing is cached, so
 * each call reads its file again. The parsing (ReadEditionTag, ReleaseDateFromText) is kept apart
 * from the lookup of folder and clock, which the Get functions add.
 */
#include "uProductInfo.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.InputFile.h"

#include <QFile>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// The edition and release-date files hold a word or a number.
constexpr qint64 SmallResourceSize = 64 * 1024;

const char* const kPartnerCodes[] = {"kvpa", "kvpb", "kvpc"};

// Day 0 of the count: day 2 is 1 January 1900, day 45292 is 1 January 2024.
const QDate kDayZero(1899, 12, 30);
constexpr int kEarliestReleaseYear = 2012;

} // namespace

QString ReadEditionTag(const QString& ResourcesFolder)
{
    const std::optional<QByteArray> text = ReadRegularFile(ResourcesFolder + EditionFileName, SmallResourceSize);
    if (!text)
        return QString();
    // split gives at least one part even for an empty file, so constFirst has something to take.
    // trimmed also removes the "\r" of a Windows line end.
    return QString::fromUtf8(text->left(1024).split('\n').constFirst()).trimmed();
}

QString GetEditionTag()
{
    try {
        return ReadEditionTag(GetResourcesFolder());
    } catch (const std::exception&) {
        return QString();
    }
}

bool IsPartnerEdition()
{
    const QString tag = GetEditionTag();
    return std::any_of(std::begin(kPartnerCodes), std::end(kPartnerCodes),
                       [&](const char* code) { return tag == QLatin1String(code); });
}

std::optional<QDateTime> ReleaseDateFromText(const QByteArray& Text, const QDateTime& Now)
{
    bool ok = false;
    // The whole text must be an integer: "45292\n" passes through trimmed, "45292.5" is refused.
    const qint64 days = Text.trimmed().toLongLong(&ok);
    if (!ok || days < 0 || days > 2'958'465)  // up to 31 December 9999
        return std::nullopt;
    QDateTime date(kDayZero.addDays(days), QTime(0, 0));
    if (date > Now)
        date = Now;
    // Day 40908 is 31 December 2011 and becomes Now; day 40909, 1 January 2012, is kept.
    if (date.date().year() < kEarliestReleaseYear)
        date = Now;
    return date;
}

QDateTime GetReleaseDate()
{
    // Taken once, so the check against the future and the fallback use the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        const QString name = GetResourcesFolder() + ReleaseDateFileName;
        QString error;
        const std::optional<QByteArray> text = ReadRegularFile(name, SmallResourceSize, &error);
        // Thrown and caught in this function, so that an unreadable file and a malformed one share
        // one log entry and one fallback.
        if (!text)
            throw std::runtime_error(("cannot read " + error).toStdString());
        const std::optional<QDateTime> date = ReleaseDateFromText(*text, now);
        if (!date)
            throw std::runtime_error("not a day number: " + name.toStdString());
        return *date;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to get release date"), e);
        return now;
    }
}
