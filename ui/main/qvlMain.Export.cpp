#include "qvlMain.Export.h"

#include "qvlMain.Columns.h"
#include "qvlMain.Results.h"
#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.PlatformDialogs.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "uAppDialog.h"
#include "uScanEngine.h"

#include <QDateTime>

void ExportResults(TScanEngine& AEngine, TExportDataFormat AFormat, bool ASelectedOnly,
                   std::vector<TSupportedAttribute> AColumns)
{
    if (ASelectedOnly && !AEngine.HasSelectedItems()) {
        TAppDialog::ShowMsgDialog(mtInformation, Translate(QStringLiteral("No items selected. Nothing to export.")),
                                  {QStringLiteral("OK")});
        return;
    }
    const TExportFormatInfo& info = ExportFormatInfo(AFormat);
    QString target;
    try {
        const QString extension = QString::fromLatin1(info.Extension);
        TFileDialogRequest request;
        request.Title = Translate(QStringLiteral("Export"));
        request.Filter = QString::fromLatin1(info.Filter);
        request.DefaultSuffix = extension;
        request.FileName = QStringLiteral("export")
                           + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                           + QLatin1Char('.') + extension;
        request.Save = true;
        const std::optional<QString> chosen = ExecuteFileDialog(request);
        if (!chosen)
            return;
        target = *chosen;
        WriteReport(AFormat, target, CollectReportData(AEngine, ASelectedOnly, std::move(AColumns)));
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to export data") + QLatin1String(info.ErrorSuffix) + target,
                                   e);
        // The user is told: a report that silently never appears looks like
        // one that was written.
        TAppDialog::ShowMsgDialog(mtError,
                                  Translate(QStringLiteral("Failed to export data.")) + QLatin1Char(' ')
                                      + QString::fromStdString(e.what()),
                                  {QStringLiteral("OK")});
        return;
    }
    OpenFile(target);
}

// ---- The process menu's entries ----

void TMainFormResults::miExportResultsClick(int ATag)
{
    // The scanner's attributes in its order: the master mark always, the
    // others while their grid column is shown.
    std::vector<TSupportedAttribute> columns;
    for (const TSupportedAttribute attr : FEngine.SupportedAttributes()) {
        const std::optional<TResultColumn> col = GetColByAttr(attr);
        if (attr == atMaster || (col && FForm.ColumnVisible(*col)))
            columns.push_back(attr);
    }
    ExportResults(FEngine, static_cast<TExportDataFormat>(ATag % 4), ATag >= 4, std::move(columns));
}
