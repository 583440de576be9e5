#include "qvlImportData.Limits.h"

#include "Common.CodeUtils.h"

#include <algorithm>
#include <limits>

namespace {

// Grows AVector's room for one more element where it needs it. Only what is
// written to counts (the pages of spare room are never touched); while the
// elements move to the larger buffer, they are there twice.
template <class T>
void MakeRoom(std::vector<T>& AVector, TImportBudget& ABudget)
{
    if (AVector.size() < AVector.capacity())
        return;
    qint64 moving = 0;
    ABudget.Update(moving, static_cast<qint64>(AVector.size() * sizeof(T)));
    AVector.reserve(std::max<std::size_t>(1024, 2 * AVector.capacity()));
    ABudget.Update(moving, 0);
}

bool CellBefore(const TImportCell& A, const TImportCell& B)
{
    return A.Row != B.Row ? A.Row < B.Row : A.Col < B.Col;
}

} // namespace

std::uint32_t TImportTexts::Add(QStringView AText)
{
    const QByteArray bytes = AText.toUtf8();
    const qsizetype needed = FBytes.size() + bytes.size();
    // Offsets are 32-bit: a budget of a few hundred MB never comes near.
    if (needed > std::numeric_limits<std::uint32_t>::max()
        || FEnds.size() >= std::numeric_limits<std::uint32_t>::max())
        throw EImportError(QStringLiteral("The workbook holds more text than the import can keep"));
    // Grown where it is (reserve), never copied whole for each append.
    if (needed > FBytes.capacity())
        FBytes.reserve(std::max(needed, 2 * FBytes.capacity()));
    FBytes.append(bytes);
    FEnds.push_back(static_cast<std::uint32_t>(FBytes.size()));
    return static_cast<std::uint32_t>(FEnds.size() - 1);
}

QString TImportTexts::Text(std::uint32_t AId) const
{
    if (AId >= FEnds.size())
        return QString();
    const std::uint32_t begin = AId == 0 ? 0 : FEnds[AId - 1];
    return QString::fromUtf8(FBytes.constData() + begin, static_cast<qsizetype>(FEnds[AId] - begin));
}

qint64 TImportTexts::HeldBytes() const
{
    return FBytes.size() + static_cast<qint64>(FEnds.size() * sizeof(std::uint32_t));
}

void TImportBudget::Update(qint64& APart, qint64 ABytes)
{
    FHeld += ABytes - APart;
    APart = ABytes;
    FPeak = std::max(FPeak, FHeld);
    if (FHeld > FMax)
        throw EImportError(QStringLiteral("The workbook holds more than the import can keep in memory (%1)")
                               .arg(FormatFileSize(FMax, TFileSizeUnits::Auto)));
}

TBookBuilder::TBookBuilder(const TWorkbookLimits& ALimits, TImportBudget& ABudget)
    : FLimits(ALimits), FBudget(ABudget), FTexts(std::make_shared<TImportTexts>())
{
}

TBookBuilder::~TBookBuilder() = default;

std::uint32_t TBookBuilder::AddText(QStringView AText)
{
    const std::uint32_t id = FTexts->Add(AText);
    FBudget.Update(FTextBytes, FTexts->HeldBytes());
    return id;
}

void TBookBuilder::AddCell(TImportSheet& ASheet, int ARow, int ACol, std::uint32_t AText)
{
    MakeRoom(ASheet.Cells, FBudget);
    ASheet.Cells.push_back({ARow, ACol, AText});
    FBudget.Update(FCellBytes, FCellBytes + static_cast<qint64>(sizeof(TImportCell)));
}

void TBookBuilder::SortCells(TImportSheet& ASheet)
{
    std::vector<TImportCell>& cells = ASheet.Cells;
    // A report's cells come in order; only another writer's may not, and
    // their sort takes a buffer as large as the cells for a moment.
    if (!std::is_sorted(cells.begin(), cells.end(), CellBefore)) {
        qint64 buffer = 0;
        FBudget.Update(buffer, static_cast<qint64>(cells.size() * sizeof(TImportCell)));
        std::stable_sort(cells.begin(), cells.end(), CellBefore);
        FBudget.Update(buffer, 0);
    }
    // Of a cell given twice the last one read stays.
    const auto last = std::unique(cells.rbegin(), cells.rend(), [](const TImportCell& A, const TImportCell& B) {
        return A.Row == B.Row && A.Col == B.Col;
    });
    const auto dropped = static_cast<qint64>(last.base() - cells.begin());
    cells.erase(cells.begin(), last.base());
    FBudget.Update(FCellBytes, FCellBytes - dropped * static_cast<qint64>(sizeof(TImportCell)));
}

TImportWorkbook TBookBuilder::Finish(TImportWorkbook ASheets)
{
    for (TImportSheet& sheet : ASheets) {
        SortCells(sheet);
        sheet.Texts = FTexts;
    }
    return ASheets;
}
