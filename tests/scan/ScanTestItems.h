/*
 * Builds in-memory file items with settable facts for scan tests; the list numbers each item as it
 * is added and exposes raw pointers to items it owns.
 */
#pragma once

#include "uScanTypes.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// An item with settable facts, standing in for a scanner's item class.
class TFakeItem final : public TFileInfo
{
public:
    TFakeItem(const QString& APath, const QString& AName, std::int64_t ASize = 0, bool AExists = true)
        : FExists(AExists)
    {
        FPath = APath;
        FName = AName;
        FSize = ASize;
    }

    bool Exists() const override { return FExists; }
    void SetExists(bool AValue) { FExists = AValue; }
    void SetModified(const QDateTime& AValue) { FModified = AValue; }
    void SetValue(int AValue) { FValue = AValue; }
    int Value() const { return FValue; }

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override
    {
        if (AAttr == atTitle)
            return FName;
        if (AAttr == atTimeSent)
            return FModified;
        // Any other attribute yields an invalid QVariant, not an empty string or zero.
        return QVariant();
    }

private:
    bool FExists;
    int FValue = 0;
};

// Owns a row of fake items and lends them out as the engine's array would.
struct TFakeItems
{
    // Holding items by pointer keeps their addresses fixed when the vector grows, so entries in
    // Items and references returned by Add stay valid.
    std::vector<std::unique_ptr<TFakeItem>> Owned;
    std::vector<TFileInfo*> Items;

    TFakeItem& Add(std::int64_t ASize, int AValue = 0)
    {
        // Read before the push, so the first item is f0 with index 0, matching its position in
        // both vectors.
        const int n = static_cast<int>(Owned.size());
        Owned.push_back(std::make_unique<TFakeItem>(QStringLiteral("/data/"), QStringLiteral("f%1").arg(n), ASize));
        Owned.back()->SetValue(AValue);
        Owned.back()->SetIndexInList(n);
        Items.push_back(Owned.back().get());
        return *Owned.back();
    }
};

