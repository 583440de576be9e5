#pragma once

#include "uScanTypes.Enums.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

// What the scan model reads from the rest of the application: a few of the
// user's options and the shared display-text helpers. Each hook left empty
// falls back to a stand-in. Set the hooks before any scan starts; workers read
// them without a lock.
// TODO: once the settings object and the text utilities are in, let the
// fall-backs call AppSettings().AutoRemoveResolved / ScanMode /
// ScanSettings.FDefaultAutoSelection / FileSizeUnits, FormatFileSize,
// ValueToText and the translation hook instead of the stand-ins.
struct TScanModelHooks
{
    std::function<bool()> AutoRemoveResolved;
    std::function<TComparisonMode()> ScanMode;
    std::function<int()> DefaultAutoSelection;
    std::function<QString(std::int64_t ASize)> SizeText;        // in the user's size unit
    std::function<QString(const QVariant& AValue)> ValueToText;
    std::function<QString(const QString& AText)> Translate;
};

TScanModelHooks& ScanModelHooks();

namespace ScanModel
{
bool AutoRemoveResolved();
TComparisonMode ScanMode();
int DefaultAutoSelection();
QString SizeText(std::int64_t ASize);
QString ValueToText(const QVariant& AValue);
QString Translate(const QString& AText);
}
