#include "qvlDelete.h"

#include "Common.MainThread.h"
#include "Common.ThreadStop.h"
#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"
#include "uControlUtils.h"
#include "uScanEngine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// How long the delete confirmation waits for the comparison of the selected
// items with their copies before it opens.
constexpr std::chrono::milliseconds IdenticalCopyCheckBound{3000};

// A yes-or-no question answered on a worker thread. The window's event loop
// keeps running while it is waited for, with the busy cursor. Once the
// answer is no longer wanted the worker is left to end on its own with its
// stop set, never waited for: a read of a file system that does not answer
// may hold it for minutes. So the question owns all it reads, and the worker
// tells nothing but the state it shares with this object.
class TIdenticalCopyCheck final
{
public:
    explicit TIdenticalCopyCheck(std::function<bool()> AQuestion) : FState(std::make_shared<TState>())
    {
        try {
            std::thread([state = FState, question = std::move(AQuestion)] {
                const TThreadStopScope stop([&state] { return state->Stop.load(); });
                bool answer = true;
                try {
                    answer = question();
                } catch (...) {
                    // Not known: no identical copy.
                }
                state->Answer.store(answer ? 1 : 0);
                state->Done.store(true);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: not known, no identical copy.
            FState->Done.store(true);
        }
    }
    ~TIdenticalCopyCheck() { FState->Stop.store(true); }
    TIdenticalCopyCheck(const TIdenticalCopyCheck&) = delete;
    TIdenticalCopyCheck& operator=(const TIdenticalCopyCheck&) = delete;

    // The answer, or nothing when the worker has not given one within ABound.
    std::optional<bool> WaitFor(std::chrono::milliseconds ABound)
    {
        const TBusyCursor busy;
        const QDeadlineTimer deadline(ABound);
        WaitWithEvents([this, &deadline] { return FState->Done.load() || deadline.hasExpired(); }, 10);
        if (!FState->Done.load())
            return std::nullopt;
        return FState->Answer.load() == 1;
    }

private:
    struct TState
    {
        std::atomic<bool> Done{false};
        std::atomic<int> Answer{1};
        std::atomic<bool> Stop{false};
    };
    // The busy cursor for as long as it lives.
    struct TBusyCursor
    {
        TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
        ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    };

    std::shared_ptr<TState> FState;
};

QLabel* NewLabel(QWidget* AParent, const char* AName, const QString& AText, const char* AColor = nullptr)
{
    auto* label = new QLabel(Translate(AText), AParent);
    label->setObjectName(QLatin1String(AName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (AColor)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(AColor)));
    return label;
}

} // namespace

TfmDeleteSelected::TfmDeleteSelected(bool ASupportsTrash, bool ASupportsDelete, QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("fmDeleteSelected"));
    PrepareActionDialog(this, QStringLiteral("Delete Selected"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(14);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(24);

    ltRecycle = BuildChoice("ltRecycle", QStringLiteral("RecycleBin"), imgRecycle, rbRecycle);
    auto* recycle = static_cast<QVBoxLayout*>(ltRecycle->layout());
    lbMoveToBin = NewLabel(ltRecycle, "lbMoveToBin", QStringLiteral("Move to the Recycle Bin"));
    rbRecycle->setText(lbMoveToBin->text());
    lbMoveToBin->hide();
    lbIfSet = NewLabel(ltRecycle, "lbIfSet", QStringLiteral("(if this option is set for this drive)"));
    // A Trash that refuses leaves the file where it is: deletion never falls
    // back to a permanent one, and the note must say so.
    lbBinNote = NewLabel(ltRecycle, "lbBinNote",
                         QStringLiteral("In case the recycle bin is not supported, the file is kept and reported as "
                                        "not deleted"),
                         "red");
    recycle->addWidget(lbIfSet);
    recycle->addWidget(lbBinNote);
    recycle->addStretch();

    ltDelete = BuildChoice("ltDelete", QStringLiteral("RecycleBinNo"), imgDelete, rbDelete);
    auto* remove = static_cast<QVBoxLayout*>(ltDelete->layout());
    lbDeletePermanently = NewLabel(ltDelete, "lbDeletePermanently", QStringLiteral("Delete permanently"));
    rbDelete->setText(lbDeletePermanently->text());
    lbDeletePermanently->hide();
    lbPermanentlyTip = NewLabel(ltDelete, "lbPermanentlyTip",
                                QStringLiteral("Deletes files permanently, without placing them into the Recycle Bin"),
                                "red");
    remove->addWidget(lbPermanentlyTip);
    lbNoUndo = NewLabel(ltDelete, "lbNoUndo",
                        QStringLiteral("Some selected files have no identical copy: deleted permanently, they cannot "
                                       "be restored by Undo"),
                        "red");
    lbNoUndo->hide();
    remove->addWidget(lbNoUndo);
    remove->addStretch();

    choices->addWidget(ltRecycle, 1);
    choices->addWidget(ltDelete, 1);
    column->addLayout(choices);
    lbLinkTargets = NewLinkTargetsNote(this);
    column->addWidget(lbLinkTargets);

    lbConfirm = NewLabel(this, "lbConfirm", QStringLiteral("Are you sure you want to proceed?"));
    lbConfirm->setAlignment(Qt::AlignCenter);
    column->addWidget(lbConfirm);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnYes = new QPushButton(Translate(QStringLiteral("Yes")), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnYes->setEnabled(false);
    btnNo = new QPushButton(Translate(QStringLiteral("No")), this);
    btnNo->setObjectName(QStringLiteral("btnNo"));
    btnNo->setDefault(true);
    for (QPushButton* button : {btnYes, btnNo}) {
        button->setMinimumWidth(96);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnNo, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto* group = new QButtonGroup(this);
    group->addButton(rbRecycle);
    group->addButton(rbDelete);
    for (QRadioButton* radio : {rbRecycle, rbDelete})
        connect(radio, &QRadioButton::toggled, this, [this] { rbModeChange(); });

    ltRecycle->setEnabled(ASupportsTrash);
    ltDelete->setEnabled(ASupportsDelete);
    setFixedWidth(560);
    CentreOnMainForm(this);
}

QWidget* TfmDeleteSelected::BuildChoice(const char* AName, const QString& AImage, QLabel*& AImg, QRadioButton*& ARadio)
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QLatin1String(AName));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    AImg = new QLabel(panel);
    AImg->setObjectName(AImage == QLatin1String("RecycleBin") ? QStringLiteral("imgRecycle")
                                                                 : QStringLiteral("imgDelete"));
    AImg->setAlignment(Qt::AlignCenter);
    AImg->setCursor(Qt::PointingHandCursor);
    if (TBitmapHelper::HasResource(AImage)) {
        QPixmap image;
        TBitmapHelper::LoadFromResource(image, AImage, QSize(72, 72));
        AImg->setPixmap(image);
    }
    AImg->installEventFilter(this);
    ARadio = new QRadioButton(panel);
    ARadio->setObjectName(AImage == QLatin1String("RecycleBin") ? QStringLiteral("rbRecycle")
                                                                   : QStringLiteral("rbDelete"));
    column->addWidget(AImg);
    column->addWidget(ARadio);
    return panel;
}

bool TfmDeleteSelected::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::MouseButtonRelease) {
        if (Watched == imgRecycle && ltRecycle->isEnabled())
            rbRecycle->setChecked(true);
        else if (Watched == imgDelete && ltDelete->isEnabled())
            rbDelete->setChecked(true);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfmDeleteSelected::rbModeChange()
{
    btnYes->setEnabled(rbRecycle->isChecked() || rbDelete->isChecked());
}

void TfmDeleteSelected::SetNoIdenticalCopySelected(bool AValue)
{
    lbNoUndo->setVisible(AValue);
}

void TfmDeleteSelected::SetLinkTargetsSelected(int ACount)
{
    SetLinkTargetsNote(lbLinkTargets, ACount);
}

TConfirmDeleteResult TfmDeleteSelected::Answer(int AModalResult) const
{
    if (AModalResult != mrYes)
        return cdrCancel;
    if (rbRecycle->isChecked())
        return cdrRecycle;
    if (rbDelete->isChecked())
        return cdrDelete;
    return cdrCancel;
}

TConfirmDeleteResult TfmDeleteSelected::ConfirmDelete()
{
    return ConfirmDelete(ScanEngine());
}

TConfirmDeleteResult TfmDeleteSelected::ConfirmDelete(TScanEngine& AEngine)
{
    TfmDeleteSelected dialog(AEngine.Registry().SupportsTrash(), AEngine.Registry().SupportsDelete());
    dialog.SetLinkTargetsSelected(AEngine.CountSelectedLinkTargets());
    if (!AEngine.Registry().SupportsDelete() || !AEngine.Registry().SupportsUndo())
        return dialog.Answer(ExecModal(dialog));
    // The comparison reads files, maybe on a slow or hung network mount: it
    // runs on a worker while the window goes on, and a copy it has not proven
    // identical within the bound counts as none. It is taken here, from the
    // results as they are now, and reads only what it took: the answer never
    // waits for it.
    TIdenticalCopyCheck check(AEngine.SelectionWithoutIdenticalCopyCheck());
    dialog.SetNoIdenticalCopySelected(check.WaitFor(IdenticalCopyCheckBound).value_or(true));
    return dialog.Answer(ExecModal(dialog));
}
