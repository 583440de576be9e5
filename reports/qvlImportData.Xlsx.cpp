#include "qvlImportData.h"
#include "qvlImportData.Limits.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

struct TZipCloser
{
    void operator()(zip_t* AZip) const { zip_discard(AZip); }
};
struct TZipFileCloser
{
    void operator()(zip_file_t* AFile) const { zip_fclose(AFile); }
};

// One part of the package as a stream for the XML reader. Every byte it
// hands out counts against the package's budget; beyond it, or on a damaged
// member, it reports an error, which ends the XML reader's run.
class TPartDevice final : public QIODevice
{
public:
    TPartDevice(zip_file_t* AFile, qint64& ABudget) : FFile(AFile), FBudget(ABudget)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool OverBudget() const { return FOverBudget; }
    bool Damaged() const { return FDamaged; }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        const zip_int64_t n = zip_fread(FFile.get(), AData, static_cast<zip_uint64_t>(AMaxSize));
        if (n < 0) {
            FDamaged = true;
            return -1;
        }
        FBudget -= n;
        if (FBudget < 0) {
            FOverBudget = true;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<zip_file_t, TZipFileCloser> FFile;
    qint64& FBudget;
    bool FOverBudget = false;
    bool FDamaged = false;
};

// The package's parts, read as streams within one budget for all of them:
// the sizes in the zip directory may lie, the bytes decompressed do not.
class TPackage
{
public:
    TPackage(const QString& AFileName, qint64 AMaxBytes) : FBudget(AMaxBytes)
    {
        int error = 0;
        FZip.reset(zip_open(QFile::encodeName(AFileName).constData(), ZIP_RDONLY, &error));
        if (!FZip)
            throw EImportError(QStringLiteral("Not a zip package (error %1)").arg(error));
    }

    bool Has(const QString& AName) const { return zip_name_locate(FZip.get(), AName.toUtf8().constData(), 0) >= 0; }

    // Runs AParse over the part's XML; raises when the part is missing,
    // damaged, beyond the budget or not well-formed.
    template <class TParse>
    void Parse(const QString& AName, TParse&& AParse)
    {
        const QByteArray name = AName.toUtf8();
        zip_file_t* file = zip_fopen(FZip.get(), name.constData(), 0);
        if (!file)
            throw EImportError(QStringLiteral("Cannot open part ") + AName);
        TPartDevice device(file, FBudget);
        QXmlStreamReader xml(&device);
        AParse(xml);
        if (device.OverBudget())
            throw EImportError(QStringLiteral("The workbook's parts hold more than a workbook can"));
        if (device.Damaged())
            throw EImportError(QStringLiteral("Damaged part ") + AName);
        if (xml.hasError())
            throw EImportError(QStringLiteral("Damaged XML in %1: %2").arg(AName, xml.errorString()));
    }

private:
    std::unique_ptr<zip_t, TZipCloser> FZip;
    qint64 FBudget;
};

// The relationships of a part: id -> (type, target as a part name).
struct TRelationship
{
    QString Type;
    QString Target;
};

QString RelationshipsPart(const QString& APart)
{
    const int slash = static_cast<int>(APart.lastIndexOf(QLatin1Char('/')));
    return APart.left(slash + 1) + QStringLiteral("_rels/") + APart.mid(slash + 1) + QStringLiteral(".rels");
}

std::map<QString, TRelationship> ReadRelationships(TPackage& APackage, const QString& APart)
{
    std::map<QString, TRelationship> result;
    const QString relsPart = RelationshipsPart(APart);
    if (!APackage.Has(relsPart))
        return result;
    const QString base = APart.left(APart.lastIndexOf(QLatin1Char('/')) + 1);
    APackage.Parse(relsPart, [&](QXmlStreamReader& AXml) {
        while (!AXml.atEnd()) {
            AXml.readNext();
            if (AXml.isStartElement() && AXml.name() == QLatin1String("Relationship")) {
                const QXmlStreamAttributes attrs = AXml.attributes();
                QString target = attrs.value(QLatin1String("Target")).toString();
                target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QDir::cleanPath(base + target);
                result[attrs.value(QLatin1String("Id")).toString()] = {attrs.value(QLatin1String("Type")).toString(),
                                                                      target};
            }
        }
    });
    return result;
}

// All text of the <t> elements inside the current element (a shared string
// or an inline string), phonetic runs left out. With AKeep false the text is
// passed over and nothing is built.
QString ReadRichText(QXmlStreamReader& AXml, bool AKeep = true)
{
    QString text;
    int depth = 1;
    bool phonetic = false;
    while (depth > 0 && !AXml.atEnd()) {
        AXml.readNext();
        if (AXml.isStartElement() && AXml.name() == QLatin1String("t")) {
            if (!AKeep || phonetic) {
                AXml.skipCurrentElement();
                continue;
            }
            // Reads up to and with the element's end.
            text += AXml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (AXml.isStartElement()) {
            ++depth;
            if (AXml.name() == QLatin1String("rPh"))
                phonetic = true;
        } else if (AXml.isEndElement()) {
            --depth;
            if (AXml.name() == QLatin1String("rPh"))
                phonetic = false;
        }
    }
    return text;
}

// "B12" -> row 11, column 1; false for anything else.
bool ParseCellReference(QStringView ARef, int& ARow, int& ACol)
{
    qsizetype i = 0;
    int col = 0;
    while (i < ARef.size() && ARef[i].isLetter() && ARef[i].unicode() < 128) {
        col = col * 26 + (ARef[i].toUpper().unicode() - 'A' + 1);
        if (col > 16384)
            return false;
        ++i;
    }
    bool ok = false;
    const int row = ARef.mid(i).toInt(&ok);
    if (i == 0 || !ok || row < 1 || row > 1048576)
        return false;
    ARow = row - 1;
    ACol = col - 1;
    return true;
}

// The kept cells of a sheet whose text is a shared string, filled in once
// the strings the workbook's cells use are known: while the sheets are read
// such a cell's text id is the string's index.
struct TSharedCells
{
    std::vector<std::vector<bool>> Shared;  // by sheet, by cell as read
    std::vector<std::uint32_t> Used;        // the indices some kept cell uses
    qint64 Held = 0;                        // of both, as last counted
};

void ReadSheet(TPackage& APackage, const QString& APart, std::uint32_t ASheetNo, TImportSheet& ASheet,
               TBookBuilder& ABuilder, TSharedCells& AShared)
{
    std::vector<bool>& shared = AShared.Shared[ASheetNo];
    APackage.Parse(APart, [&](QXmlStreamReader& AXml) {
        int row = -1;
        int col = -1;
        while (!AXml.atEnd()) {
            AXml.readNext();
            if (!AXml.isStartElement())
                continue;
            if (AXml.name() == QLatin1String("row")) {
                bool ok = false;
                const int r = AXml.attributes().value(QLatin1String("r")).toInt(&ok);
                row = ok && r >= 1 && r <= 1048576 ? r - 1 : row + 1;
                col = -1;
            } else if (AXml.name() == QLatin1String("c")) {
                const QXmlStreamAttributes attrs = AXml.attributes();
                int r = row, c = col + 1;
                if (attrs.hasAttribute(QLatin1String("r"))
                    && !ParseCellReference(attrs.value(QLatin1String("r")), r, c))
                    throw EImportError(QStringLiteral("Damaged cell reference in ") + APart);
                if (r < 0)
                    throw EImportError(QStringLiteral("Cell outside a row in ") + APart);
                row = r;
                col = c;
                const bool keep = ABuilder.Keeps(c);
                const bool isShared = attrs.value(QLatin1String("t")) == QLatin1String("s");
                QString value;
                bool hasValue = false;
                int depth = 1;
                while (depth > 0 && !AXml.atEnd()) {
                    AXml.readNext();
                    if (AXml.isStartElement()) {
                        if (AXml.name() == QLatin1String("v")) {
                            value = AXml.readElementText();
                            hasValue = true;
                        } else if (AXml.name() == QLatin1String("is")) {
                            value = ReadRichText(AXml, keep);
                            hasValue = true;
                        } else {
                            ++depth;
                        }
                    } else if (AXml.isEndElement()) {
                        --depth;
                    }
                }
                if (!hasValue)
                    continue;
                ASheet.HasCells = true;
                if (!keep)
                    continue;
                std::uint32_t text = 0;
                if (isShared) {
                    bool ok = false;
                    const uint index = value.toUInt(&ok);
                    if (!ok || index > std::numeric_limits<std::int32_t>::max())
                        throw EImportError(QStringLiteral("Damaged shared-string index in ") + APart);
                    text = index;
                    AShared.Used.push_back(index);
                } else {
                    text = ABuilder.AddText(value);
                }
                ABuilder.AddCell(ASheet, r, c, text);
                shared.push_back(isShared);
                ABuilder.Hold(AShared.Held, AShared.Held + (isShared ? 5 : 1));  // the index and the flag
            }
        }
    });
}

// Fills in the cells that use shared strings. Only the strings some kept
// cell uses are kept, each once; the others are passed over.
void ResolveSharedStrings(TPackage& APackage, const QString& APart, TSharedCells& AShared, TBookBuilder& ABuilder,
                          TImportWorkbook& ABook)
{
    std::vector<std::uint32_t>& used = AShared.Used;
    if (used.empty())
        return;
    if (APart.isEmpty())
        throw EImportError(QStringLiteral("Cells use shared strings, but the workbook has none"));
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // The text id of each used string, in the order of used.
    std::vector<std::uint32_t> ids;
    ids.reserve(used.size());
    ABuilder.Hold(AShared.Held, AShared.Held + static_cast<qint64>(ids.capacity() * sizeof(std::uint32_t)));
    auto next = used.begin();
    std::uint32_t index = 0;
    APackage.Parse(APart, [&](QXmlStreamReader& AXml) {
        while (!AXml.atEnd() && next != used.end()) {
            AXml.readNext();
            if (!AXml.isStartElement() || AXml.name() != QLatin1String("si"))
                continue;
            const bool isUsed = *next == index;
            const QString text = ReadRichText(AXml, isUsed);
            if (isUsed) {
                ids.push_back(ABuilder.AddText(text));
                ++next;
            }
            ++index;
        }
    });
    if (next != used.end())
        throw EImportError(QStringLiteral("Damaged shared-string index in ") + APart);
    for (std::size_t s = 0; s < ABook.size(); ++s) {
        std::vector<TImportCell>& cells = ABook[s].Cells;
        const std::vector<bool>& shared = AShared.Shared[s];
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (shared[i])
                cells[i].Text = ids[static_cast<std::size_t>(
                    std::lower_bound(used.begin(), used.end(), cells[i].Text) - used.begin())];
    }
}

QString MainPart(TPackage& APackage)
{
    for (const auto& [id, rel] : ReadRelationships(APackage, QString()))
        if (rel.Type.endsWith(QLatin1String("/officeDocument")))
            return rel.Target;
    return QStringLiteral("xl/workbook.xml");
}

} // namespace

TImportWorkbook ReadXlsxWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget)
{
    TPackage package(AFileName, ALimits.MaxBytes);
    const QString workbookPart = MainPart(package);
    const std::map<QString, TRelationship> rels = ReadRelationships(package, workbookPart);

    QString stringsPart;
    for (const auto& [id, rel] : rels)
        if (rel.Type.endsWith(QLatin1String("/sharedStrings")))
            stringsPart = rel.Target;

    // The sheets in workbook order, each found through its relationship id.
    QStringList sheetParts;
    package.Parse(workbookPart, [&](QXmlStreamReader& AXml) {
        while (!AXml.atEnd()) {
            AXml.readNext();
            if (!AXml.isStartElement() || AXml.name() != QLatin1String("sheet"))
                continue;
            for (const QXmlStreamAttribute& attr : AXml.attributes()) {
                if (attr.name() != QLatin1String("id") || attr.namespaceUri().isEmpty())
                    continue;
                const auto rel = rels.find(attr.value().toString());
                if (rel != rels.end() && rel->second.Type.endsWith(QLatin1String("/worksheet")))
                    sheetParts << rel->second.Target;
            }
        }
    });
    if (sheetParts.isEmpty())
        throw EImportError(QStringLiteral("The workbook has no worksheet"));

    // The sheets first, then the strings their kept cells use; the cells are
    // put in order once they all have their text.
    TBookBuilder builder(ALimits, ABudget);
    TImportWorkbook book(static_cast<std::size_t>(sheetParts.size()));
    TSharedCells shared;
    shared.Shared.resize(book.size());
    for (qsizetype i = 0; i < sheetParts.size(); ++i)
        ReadSheet(package, sheetParts[i], static_cast<std::uint32_t>(i), book[static_cast<std::size_t>(i)], builder,
                  shared);
    ResolveSharedStrings(package, stringsPart, shared, builder, book);
    builder.Hold(shared.Held, 0);
    shared = {};
    return builder.Finish(std::move(book));
}
