#pragma once

// The product's constants. The product has no web site: help is the README
// installed with the program (GetHelpDocument), and the update check asks
// only the address the settings give (UpdateURL).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// Names the product, its data folder and its settings file.
inline const QString ProductName = QStringLiteral("Korvane");

// In the resources folder: the edition tag of a partner build, and the
// release date as a day number (days since 30 December 1899).
inline const QString EditionFileName = QStringLiteral("edition");
inline const QString ReleaseDateFileName = QStringLiteral("RTS");

// The tag of a distribution made for a partner: the first line of the
// resources folder's "edition" file, trimmed; empty without one.
QString GetEditionTag();
// The tag as it is read from the given resources folder (ending with "/").
QString ReadEditionTag(const QString& ResourcesFolder);

// Whether the edition tag is one of the partner codes (exact comparison).
bool IsPartnerEdition();

// The release date from the resources folder's "RTS" file; now when it lies
// in the future or in 2011 or earlier. A missing or malformed file is logged
// as "Failed to get release date" and gives now.
QDateTime GetReleaseDate();
// The date a day number stands for, checked against Now as GetReleaseDate
// does; nothing when Text is not a decimal day number.
std::optional<QDateTime> ReleaseDateFromText(const QByteArray& Text, const QDateTime& Now);
