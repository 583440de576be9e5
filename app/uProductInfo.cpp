/*
 * Tells which edition this copy is and when it was released, from two small files in the resources
 * folder, and builds the web addresses that depend on the edition. The tag is read from disk again
 * on each call and nothing is cached. A missing tag file yields an empty tag and plain addresses;
 * an unusable release date is logged and replaced by the current time.
 */
#include "uProductInfo.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// The project has no web site of its own yet: a reserved name that never
// resolves, so no request can reach someone else's server.
const QString kWebHost = QStringLiteral("www.korvane.example");

const char* const kPartnerCodes[] = {"kvpa", "kvpb", "kvpc"};

// Day numbers count from here: 1 is 31 December 1899 and 45000 is 15 March 2023.
const QDate kDayZero(1899, 12, 30);
constexpr int kEarliestReleaseYear = 2012;

// Keeps characters such as "&" or "/" in a tag from changing the structure of the address: "a b"
// becomes "a%20b".
QString EncodedTag(const QString& Tag)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(Tag));
}

QString WithTagQuery(const QString& Url)
{
    const QString tag = GetEditionTag();
    return tag.isEmpty() ? Url : Url + QStringLiteral("?tag=") + EncodedTag(tag);
}

QString SiteUrl()
{
    return QStringLiteral("https://") + GetWebHost();
}

} // namespace

// The file name is appended directly, so ResourcesFolder must end with a separator. Just the first
// line counts, up to 1024 bytes, and trimming removes its line end.
QString ReadEditionTag(const QString& ResourcesFolder)
{
    QFile file(ResourcesFolder + EditionFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine(1024)).trimmed();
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
    // The comparison is exact and case-sensitive: "kvpa" matches, "KVPA" does not.
    const QString tag = GetEditionTag();
    return std::any_of(std::begin(kPartnerCodes), std::end(kPartnerCodes),
                       [&](const char* code) { return tag == QLatin1String(code); });
}

// Text that is no day number in range gives nullopt, whereas a valid number with an implausible
// date gives Now. So 40000, a day in July 2009, lies before the earliest year and becomes Now.
std::optional<QDateTime> ReleaseDateFromText(const QByteArray& Text, const QDateTime& Now)
{
    bool ok = false;
    const qint64 days = Text.trimmed().toLongLong(&ok);
    if (!ok || days < 0 || days > 2'958'465)  // up to 31 December 9999
        return std::nullopt;
    QDateTime date(kDayZero.addDays(days), QTime(0, 0));
    if (date > Now)
        date = Now;
    if (date.date().year() < kEarliestReleaseYear)
        date = Now;
    return date;
}

QDateTime GetReleaseDate()
{
    // Taken once, so the upper limit for the date and the fallback are the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        QFile file(GetResourcesFolder() + ReleaseDateFileName);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + file.fileName() + ": " + file.errorString()).toStdString());
        const std::optional<QDateTime> date = ReleaseDateFromText(file.readAll(), now);
        if (!date)
            throw std::runtime_error("not a day number: " + file.fileName().toStdString());
        return *date;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to get release date"), e);
        return now;
    }
}

QString GetWebHost()
{
    return kWebHost;
}

QString GetAutoUpdateURL()
{
    const QString files = SiteUrl() + QStringLiteral("/files/");
    // A partner's list lies in a folder named after its tag, one level below the common list.
    if (IsPartnerEdition())
        return files + EncodedTag(GetEditionTag()) + QLatin1Char('/') + UpdateListFile;
    return files + UpdateListFile;
}

QString GetHelpURL()
{
    return WithTagQuery(SiteUrl() + QStringLiteral("/help.html"));
}

QString GetHomePageURL()
{
    return WithTagQuery(SiteUrl());
}

QString GetQuickStartGuideURL()
{
    return SiteUrl() + QLatin1Char('/') + QuickStartGuideFile;
}
