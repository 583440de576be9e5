#include "qvlImportData.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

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

// The package's parts, each read with a cap on its uncompressed size.
class TPackage
{
public:
    TPackage(const QString& AFileName, qint64 AMaxPartSize) : FMaxPartSize(AMaxPartSize)
    {
        int error = 0;
        FZip.reset(zip_open(QFile::encodeName(AFileName).constData(), ZIP_RDONLY, &error));
        if (!FZip)
            throw EImportError(QStringLiteral("Not a zip package (error %1)").arg(error));
    }

    bool Has(const QString& AName) const { return zip_name_locate(FZip.get(), AName.toUtf8().constData(), 0) >= 0; }

    QByteArray Read(const QString& AName) const
    {
        const QByteArray name = AName.toUtf8();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat(FZip.get(), name.constData(), 0, &stat) != 0)
            throw EImportError(QStringLiteral("Missing part ") + AName);
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(FMaxPartSize))
            throw EImportError(QStringLiteral("Part too large: ") + AName);
        std::unique_ptr<zip_file_t, TZipFileCloser> file(zip_fopen(FZip.get(), name.constData(), 0));
        if (!file)
            throw EImportError(QStringLiteral("Cannot open part ") + AName);
        // The size in the directory may lie: read no more than the cap.
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
            if (n < 0)
                throw EImportError(QStringLiteral("Damaged part ") + AName);
            if (n == 0)
                break;
            if (data.size() + n > FMaxPartSize)
                throw EImportError(QStringLiteral("Part too large: ") + AName);
            data.append(buffer, static_cast<qsizetype>(n));
        }
        return data;
    }

private:
    std::unique_ptr<zip_t, TZipCloser> FZip;
    qint64 FMaxPartSize;
};

void CheckXml(const QXmlStreamReader& AXml, const QString& APart)
{
    if (AXml.hasError())
        throw EImportError(QStringLiteral("Damaged XML in %1: %2").arg(APart, AXml.errorString()));
}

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

std::map<QString, TRelationship> ReadRelationships(const TPackage& APackage, const QString& APart)
{
    std::map<QString, TRelationship> result;
    const QString relsPart = RelationshipsPart(APart);
    if (!APackage.Has(relsPart))
        return result;
    const QString base = APart.left(APart.lastIndexOf(QLatin1Char('/')) + 1);
    QXmlStreamReader xml(APackage.Read(relsPart));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const QXmlStreamAttributes attrs = xml.attributes();
            QString target = attrs.value(QLatin1String("Target")).toString();
            target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QDir::cleanPath(base + target);
            result[attrs.value(QLatin1String("Id")).toString()] = {attrs.value(QLatin1String("Type")).toString(),
                                                                  target};
        }
    }
    CheckXml(xml, relsPart);
    return result;
}

// All text of the <t> elements inside the current element (a shared string
// or an inline string), phonetic runs left out.
QString ReadRichText(QXmlStreamReader& AXml)
{
    QString text;
    int depth = 1;
    bool phonetic = false;
    while (depth > 0 && !AXml.atEnd()) {
        AXml.readNext();
        if (AXml.isStartElement() && AXml.name() == QLatin1String("t")) {
            // Reads up to and with the element's end.
            const QString run = AXml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (!phonetic)
                text += run;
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

QStringList ReadSharedStrings(const TPackage& APackage, const QString& APart)
{
    QStringList strings;
    QXmlStreamReader xml(APackage.Read(APart));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings << ReadRichText(xml);
    }
    CheckXml(xml, APart);
    return strings;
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

TImportSheet ReadSheet(const TPackage& APackage, const QString& APart, const QStringList& AStrings)
{
    TImportSheet sheet;
    QXmlStreamReader xml(APackage.Read(APart));
    int row = -1;
    int col = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            row = ok && r >= 1 && r <= 1048576 ? r - 1 : row + 1;
            col = -1;
        } else if (xml.name() == QLatin1String("c")) {
            const QXmlStreamAttributes attrs = xml.attributes();
            int r = row, c = col + 1;
            if (attrs.hasAttribute(QLatin1String("r")) && !ParseCellReference(attrs.value(QLatin1String("r")), r, c))
                throw EImportError(QStringLiteral("Damaged cell reference in ") + APart);
            if (r < 0)
                throw EImportError(QStringLiteral("Cell outside a row in ") + APart);
            row = r;
            col = c;
            const QStringView type = attrs.value(QLatin1String("t"));
            QString value;
            bool hasValue = false;
            int depth = 1;
            while (depth > 0 && !xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    if (xml.name() == QLatin1String("v")) {
                        value = xml.readElementText();
                        hasValue = true;
                    } else if (xml.name() == QLatin1String("is")) {
                        value = ReadRichText(xml);
                        hasValue = true;
                    } else {
                        ++depth;
                    }
                } else if (xml.isEndElement()) {
                    --depth;
                }
            }
            if (!hasValue)
                continue;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (!ok || index < 0 || index >= AStrings.size())
                    throw EImportError(QStringLiteral("Damaged shared-string index in ") + APart);
                value = AStrings[index];
            }
            sheet.Rows[row][col] = value;
        }
    }
    CheckXml(xml, APart);
    return sheet;
}

QString MainPart(const TPackage& APackage)
{
    for (const auto& [id, rel] : ReadRelationships(APackage, QString()))
        if (rel.Type.endsWith(QLatin1String("/officeDocument")))
            return rel.Target;
    return QStringLiteral("xl/workbook.xml");
}

} // namespace

TImportWorkbook ReadXlsxWorkbook(const QString& AFileName, qint64 AMaxPartSize)
{
    const TPackage package(AFileName, AMaxPartSize);
    const QString workbookPart = MainPart(package);
    const std::map<QString, TRelationship> rels = ReadRelationships(package, workbookPart);

    QStringList strings;
    for (const auto& [id, rel] : rels)
        if (rel.Type.endsWith(QLatin1String("/sharedStrings")))
            strings = ReadSharedStrings(package, rel.Target);

    // The sheets in workbook order, each found through its relationship id.
    QStringList sheetParts;
    QXmlStreamReader xml(package.Read(workbookPart));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sheet"))
            continue;
        for (const QXmlStreamAttribute& attr : xml.attributes()) {
            if (attr.name() != QLatin1String("id") || attr.namespaceUri().isEmpty())
                continue;
            const auto rel = rels.find(attr.value().toString());
            if (rel != rels.end() && rel->second.Type.endsWith(QLatin1String("/worksheet")))
                sheetParts << rel->second.Target;
        }
    }
    CheckXml(xml, workbookPart);
    if (sheetParts.isEmpty())
        throw EImportError(QStringLiteral("The workbook has no worksheet"));

    TImportWorkbook book;
    for (const QString& part : sheetParts)
        book.push_back(ReadSheet(package, part, strings));
    return book;
}
