#pragma once

// Readable test failures for Qt's texts and text lists.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& AText, std::ostream* AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}
inline void PrintTo(const QStringList& AList, std::ostream* AOut)
{
    *AOut << "['" << AList.join(QStringLiteral("', '")).toStdString() << "']";
}
