#include "qvlMain.Export.h"

#include "qvlMain.Columns.h"
#include "qvlMain.Results.h"
#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uScanEngine.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <future>
#include <memory>

namespace {

// What the report's thread and the window share while it is written.
struct TExportState
{
    std::atomic<bool> Stop{false};
    std::atomic<qint64> Done{0};
    std::atomic<qint64> Total{0};
};

// The progress of a report that takes more than a moment, with its Stop.
// Application-modal, so the results the report reads cannot change under
// it; closing it (Escape, the close cross) stops the report as Stop does,
// and it closes itself once the report's thread is done.
class TfmExportProgress final : public QDialog
{
public:
    explicit TfmExportProgress(TExportState& AState) : QDialog(ApplicationMainForm()), FState(AState)
    {
        setObjectName(QStringLiteral("fmExportProgress"));
        PrepareActionDialog(this, QStringLiteral("Export"));
        setWindowModality(Qt::ApplicationModal);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 16);
        column->setSpacing(10);
        lbExportProgress = new QLabel(Translate(QStringLiteral("Writing the report...")), this);
        lbExportProgress->setObjectName(QStringLiteral("lbExportProgress"));
        column->addWidget(lbExportProgress);
        pbExport = new QProgressBar(this);
        pbExport->setObjectName(QStringLiteral("pbExport"));
        pbExport->setRange(0, 100);
        column->addWidget(pbExport);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        btnStop = new QPushButton(Translate(QStringLiteral("Stop")), this);
        btnStop->setObjectName(QStringLiteral("btnStop"));
        row->addWidget(btnStop);
        column->addLayout(row);
        connect(btnStop, &QPushButton::clicked, this, [this] { RequestStop(); });
        setFixedWidth(400);
        CentreOnMainForm(this);
    }

    // Shows the window until ADone answers true, the event loop running.
    void ShowUntil(const std::function<bool()>& ADone)
    {
        QEventLoop loop;
        QTimer timer;
        connect(&timer, &QTimer::timeout, &loop, [&] {
            const qint64 total = FState.Total.load();
            if (total > 0)
                pbExport->setValue(static_cast<int>(FState.Done.load() * 100 / total));
            if (ADone())
                loop.quit();
        });
        timer.start(50);
        show();
        raise();
        activateWindow();
        if (!ADone())
            loop.exec();
        FClosing = true;
        hide();
    }

    void reject() override { RequestStop(); }

protected:
    void closeEvent(QCloseEvent* AEvent) override
    {
        if (FClosing)
            return;
        AEvent->ignore();
        RequestStop();
    }

private:
    void RequestStop()
    {
        FState.Stop = true;
        btnStop->setEnabled(false);
        lbExportProgress->setText(Translate(QStringLiteral("Stopping...")));
    }

    TExportState& FState;
    QLabel* lbExportProgress;
    QProgressBar* pbExport;
    QPushButton* btnStop;
    bool FClosing = false;
};

// Writes the report on a worker thread while the window goes on; raises the
// report's failure (EExportStopped after a stop) here.
void WriteReportOffMainThread(TExportDataFormat AFormat, const QString& AFileName, const TReportData& AData)
{
    TExportState state;
    TReportRun run;
    run.Stopped = [&state] { return state.Stop.load(); };
    run.Progress = [&state](qint64 ADone, qint64 ATotal) {
        state.Done = ADone;
        state.Total = ATotal;
    };
    const std::function<void()> beforeWrite = ExportSeams().BeforeWrite;
    std::future<void> written = std::async(std::launch::async, [&] {
        if (beforeWrite)
            beforeWrite();
        WriteReport(AFormat, AFileName, AData, run);
    });
    const auto done = [&written] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // A short report is done before anything needs to show.
    const auto showAt = std::chrono::steady_clock::now() + ExportSeams().ProgressDelay;
    WaitWithEvents([&] { return done() || std::chrono::steady_clock::now() >= showAt; }, 5);
    if (!done()) {
        TfmExportProgress progress(state);
        progress.ShowUntil(done);
    }
    written.get();
}

} // namespace

TExportSeams& ExportSeams()
{
    static TExportSeams seams;
    return seams;
}

void ExportResults(TScanEngine& AEngine, TExportDataFormat AFormat, bool ASelectedOnly,
                   std::vector<TSupportedAttribute> AColumns)
{
    if (ASelectedOnly && !AEngine.Results().HasSelectedItems()) {
        TAppDialog::ShowMsgDialog(mtInformation, Translate(QStringLiteral("No items selected. Nothing to export.")),
                                  {QStringLiteral("OK")});
        return;
    }
    const TExportFormatInfo& info = ExportFormatInfo(AFormat);
    QString target;
    bool written = false;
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
        WriteReportOffMainThread(AFormat, target, CollectReportData(AEngine, ASelectedOnly, std::move(AColumns), AppSettings().FileSizeUnits()));
        written = true;
    } catch (const EExportStopped&) {
        AppLog().WriteLog(QStringLiteral("Export stopped by the user, nothing written to ") + target, TLogLevel::All);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to export data") + QLatin1String(info.ErrorSuffix) + target,
                                   e);
        // The user is told: a report that silently never appears looks like
        // one that was written.
        TAppDialog::ShowMsgDialog(mtError,
                                  Translate(QStringLiteral("Failed to export data.")) + QLatin1Char(' ')
                                      + QString::fromStdString(e.what()),
                                  {QStringLiteral("OK")});
    }
    // What a large report used goes back to the system.
    ReleaseFreedMemory();
    if (written)
        OpenFile(target);
}

// ---- The process menu's entries ----

void TMainFormResults::miExportResultsClick(int ATag)
{
    // The scanner's attributes in its order: the master mark always, the
    // others while their grid column is shown.
    std::vector<TSupportedAttribute> columns;
    for (const TSupportedAttribute attr : FEngine.Registry().SupportedAttributes()) {
        const std::optional<TResultColumn> col = GetColByAttr(attr);
        if (attr == atMaster || (col && FForm.ColumnVisible(*col)))
            columns.push_back(attr);
    }
    // No other action may change the results while the report reads them.
    FActions->RunExclusive([&] {
        ExportResults(FEngine, static_cast<TExportDataFormat>(ATag % 4), ATag >= 4, std::move(columns));
    });
}
