#include "uScanTypes.Hooks.h"

#include <QDateTime>
#include <QLocale>

TScanModelHooks& ScanModelHooks()
{
    static TScanModelHooks hooks;
    return hooks;
}

namespace ScanModel
{
bool AutoRemoveResolved()
{
    const auto& hook = ScanModelHooks().AutoRemoveResolved;
    return hook ? hook() : false;
}

TComparisonMode ScanMode()
{
    const auto& hook = ScanModelHooks().ScanMode;
    return hook ? hook() : cmSHA256;
}

int DefaultAutoSelection()
{
    const auto& hook = ScanModelHooks().DefaultAutoSelection;
    return hook ? hook() : 17;
}

QString SizeText(std::int64_t ASize)
{
    const auto& hook = ScanModelHooks().SizeText;
    return hook ? hook(ASize) : QString::number(ASize) + QStringLiteral(" B");
}

QString ValueToText(const QVariant& AValue)
{
    const auto& hook = ScanModelHooks().ValueToText;
    if (hook)
        return hook(AValue);
    if (!AValue.isValid() || AValue.isNull())
        return QString();
    if (AValue.metaType().id() == QMetaType::QDateTime) {
        // Short date, then long time; the time is left out at midnight.
        const QDateTime value = AValue.toDateTime();
        const QLocale locale;
        QString text = locale.toString(value.date(), QLocale::ShortFormat);
        if (value.time() != QTime(0, 0))
            text += QLatin1Char(' ') + locale.toString(value.time(), QLocale::LongFormat);
        return text;
    }
    if (AValue.metaType().id() == QMetaType::Bool)
        return Translate(AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    return AValue.toString();
}

QString Translate(const QString& AText)
{
    const auto& hook = ScanModelHooks().Translate;
    return hook ? hook(AText) : AText;
}
}
