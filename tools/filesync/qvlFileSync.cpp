/*
 * Hosts the two-panel comparison frame in its own top-level window and supplies what the frame
 * asks for through its callbacks: dialogs, the log, menu translation and a status line. The
 * constructor builds the frame first, then wires the callbacks, then loads each panel's recent
 * folders from the raw settings map. The destructor writes those folders back, and since closing
 * the window deletes it, closing is also what saves them. A message subscription retranslates the
 * title, and an appearance object passes the frame new difference colours.
 */
#include "qvlFileSync.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "frFileSync.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uToolAppearance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString LeftKey = QStringLiteral("FileSync.Left");
const QString RightKey = QStringLiteral("FileSync.Right");


} // namespace

// An empty list becomes an empty string rather than "[]"; SplitRecentPaths turns both back into an
// empty list.
QString JoinRecentPaths(const QStringList& APaths)
{
    if (APaths.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(APaths)).toJson(QJsonDocument::Compact));
}

QStringList SplitRecentPaths(const QString& AText)
{
    const QString text = AText.trimmed();
    if (!text.startsWith(QLatin1Char('[')))
        return AText.split(QLatin1Char('*'), Qt::SkipEmptyParts);  // written by an earlier version
    QStringList paths;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array())
        if (value.isString() && !value.toString().isEmpty())
            paths << value.toString();
    return paths;
}

TfmFileSync::TfmFileSync(QWidget* AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName(QStringLiteral("fmFileSync"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Translate(QStringLiteral("File/Folder synchronization")));
    resize(1024, 600);
    setMinimumSize(800, 400);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    FFileSync = new TfrFileSync(this);
    column->addWidget(FFileSync, 1);
    txtStatus = new QLabel(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setTextFormat(Qt::PlainText);
    txtStatus->setFixedHeight(22);
    txtStatus->setContentsMargins(10, 0, 0, 0);
    txtStatus->setMinimumWidth(1);
    // With the width ignored, a long path in the status text is clipped instead of forcing the
    // window wider.
    txtStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(txtStatus);

    FFileSync->OnStatusText = [this](const QString& AText) { txtStatus->setText(AText); };
    FFileSync->OnSelectFolder = [] {
        QString folder;
        return SelectDirectory(QString(), QString(), folder) ? folder : QString();
    };
    FFileSync->OnFileCopyException = [](const QString& AText) {
        AppLog().WriteLogException(QStringLiteral("FileSync"), AText);
    };
    FFileSync->OnDialogMessage = [this](const QString& AText, bool AError, bool AQuestion) {
        const QStringList buttons = AQuestion ? QStringList{QStringLiteral("Yes"), QStringLiteral("No")}
                                              : QStringList{QStringLiteral("OK")};
        // "Yes" and "OK" each stand first in their list, so one comparison with 1 answers for
        // both. A question is shown as a confirmation even when AError is set.
        return TAppDialog::ShowMsgDialog(AQuestion ? mtConfirmation : AError ? mtError : mtInformation, AText,
                                         buttons, 1, this) == 1;
    };
    FFileSync->OnTranslateMenu = [](QMenu* AMenu) {
        TranslateComponent(AMenu->actions(), false, [](QAction* AItem) {
            return AItem->menu() ? AItem->menu()->actions() : QList<QAction*>();
        });
    };
    const QVariantMap& raw = AppSettings().RawValues();
    FFileSync->SetMRUList(pnLeft, SplitRecentPaths(raw.value(LeftKey).toString()));
    FFileSync->SetMRUList(pnRight, SplitRecentPaths(raw.value(RightKey).toString()));

    FTranslations = TMessageManager::DefaultManager().SubscribeToMessage(
        typeid(TUpdateTranslationsMessage), [this](const void*, const TMessageBase&) {
            setWindowTitle(Translate(QStringLiteral("File/Folder synchronization")));
        });
    FAppearance = std::make_unique<TToolAppearance>(this, [this](bool ADark) {
        const TDiffColorArray& colors = ADark ? DarkDiffColors : LightDiffColors;
        for (const TDiffColor color : {dcMissing, dcExisting, dcDiffs})
            FFileSync->SetDiffColor(color, colors[color]);
    });
}

TfmFileSync::~TfmFileSync()
{
    TMessageManager::DefaultManager().Unsubscribe(FTranslations);
    // The frame is a child widget, deleted only by the base destructor, so its lists can still be
    // read here.
    SaveRecentPaths();
}

TfmFileSync* TfmFileSync::ShowFileSync()
{
    auto* form = new TfmFileSync(ApplicationMainForm());
    form->show();
    form->raise();
    return form;
}

// Each save replaces both keys, so with several windows open the lists of the one destroyed last
// remain. It runs inside the destructor, which no exception may leave.
void TfmFileSync::SaveRecentPaths()
{
    Guarded("Failed to save the recent folders", [&] {
        QVariantMap& raw = AppSettings().RawValues();
        raw.insert(LeftKey, JoinRecentPaths(FFileSync->GetMRUList(pnLeft)));
        raw.insert(RightKey, JoinRecentPaths(FFileSync->GetMRUList(pnRight)));
        AppSettings().SaveSettings();
    });
}

