/*
 * Turns the palette into the main window's style sheet and keeps its captions translated.
 * ApplyTheme starts or stops the timer, sets the application's appearance, installs the sheet from
 * BuildMainFormStyleSheet and then colours the chart, which takes brushes instead of style rules.
 * While the timer runs, ThemeTimerTimer compares the system's dark mode before and after a fresh
 * reading and calls ApplyTheme again on a change. Captions take a separate path:
 * InstallTranslatedCaptions puts one event filter on the listed controls, and CommonTranslateProc
 * translates from the source text kept in their Hint property.
 */
#include "qvlMain.Theme.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlMain.ThemeData.h"
#include "uAppSettings.h"
#include "uControlUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChartView>
#include <QEvent>
#include <QFrame>
#include <QLabel>

#include <vector>

using MainThemeData::TThemeEntry;
using MainThemeData::TThemeProperty;

namespace {

// In milliseconds, as QTimer takes it.
constexpr int kThemeTimerInterval = 1000;
// The style book's grey of a label that takes no click.
constexpr const char* kDisabledTextLight = "#A0A0A0";
constexpr const char* kDisabledTextDark = "#6A6A6A";

QStringList NamesOf(const TThemeEntry& Entry)
{
    // Empty parts are dropped, so two blanks in a row do not yield an empty name and with it a
    // selector of a lone "#".
    return QString::fromLatin1(Entry.Names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString SelectorOf(const QWidget& Form, const QString& Name)
{
    if (Name != QLatin1String("@form"))
        return QLatin1Char('#') + Name;
    // "@form" becomes the window's object name, such as #fmMain, and falls back to its class name
    // as a type selector when it has none.
    if (!Form.objectName().isEmpty())
        return QLatin1Char('#') + Form.objectName();
    return QString::fromLatin1(Form.metaObject()->className());
}

// The style-sheet declarations of one palette entry, and whether they belong
// to the hover rule.
QString DeclarationsOf(TThemeProperty Property, const QString& Value, bool& Hover)
{
    // Reset on each call, so the caller's flag does not depend on what it held before.
    Hover = false;
    switch (Property) {
    case TThemeProperty::Fill: return QStringLiteral("background-color: %1;").arg(Value);
    case TThemeProperty::Stroke: return QStringLiteral("border: 1px solid %1;").arg(Value);
    case TThemeProperty::FillAndStroke:
        return QStringLiteral("background-color: %1; border: 1px solid %1;").arg(Value);
    case TThemeProperty::Text:
    case TThemeProperty::GlyphStroke:
    case TThemeProperty::GlyphFill: return QStringLiteral("color: %1;").arg(Value);
    case TThemeProperty::Style: return TAppStyles::NamedStyle(Value);
    case TThemeProperty::HoverStroke: Hover = true; return QStringLiteral("border: 1px solid %1;").arg(Value);
    case TThemeProperty::HoverFill: Hover = true; return QStringLiteral("background-color: %1;").arg(Value);
    case TThemeProperty::ChartBackground: return QString();   // an object, not a style
    case TThemeProperty::FrameStroke: return QStringLiteral("border: 3px solid %1; border-radius: 8px;").arg(Value);
    }
    // An empty result tells the caller to write no rule for this entry.
    return QString();
}

// Widens Control to Width (never below the width it had the first time).
void FitWidth(QWidget* Control, int Width)
{
    QVariant first = Control->property("TagFloat");
    // Zero counts as "not recorded yet", the same as a missing property; the first width is stored
    // once and kept from then on.
    if (!first.isValid() || first.toDouble() == 0.0) {
        first = static_cast<double>(Control->width());
        Control->setProperty("TagFloat", first);
    }
    const int current = Control->width();
    // With a first width of 100, a text of 140 widens the control to 140, a later one of 120
    // brings it back to 120, and one of 80 stops at 100.
    Control->setFixedWidth(Width > current ? Width : std::max(Width, static_cast<int>(first.toDouble())));
}

// A rectangle in the window's sense: a plain frame, not a label or a view.
bool IsRectangle(const QWidget* Control)
{
    // The exact class is compared because QLabel and the scroll views derive from QFrame;
    // qobject_cast would accept them as well.
    return Control != nullptr && Control->metaObject() == &QFrame::staticMetaObject;
}

// Translates its caption again whenever the language changes.
class TCaptionTranslator final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::LanguageChange)
            if (auto* widget = qobject_cast<QWidget*>(Watched))
                CommonTranslateProc(widget);
        // The base class answers false, so the control still gets the event and can react to it
        // itself.
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

QString BuildMainFormStyleSheet(const QWidget& Form, bool Dark)
{
    struct TBlock
    {
        QString Selector;
        QString Body;
    };
    // A vector and not a map, because the order of the blocks is the order of the rules in the
    // sheet: selectors stand in the order the palette first names them.
    std::vector<TBlock> blocks;
    auto add = [&blocks](const QString& Selector, const QString& Declarations) {
        // Declarations for a selector met before join its block. The Fill and Stroke entries of
        // rcStatusPanel thus end up in one rule, in palette order.
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const TBlock& b) { return b.Selector == Selector; });
        if (it == blocks.end())
            it = blocks.insert(blocks.end(), TBlock{Selector, QString()});
        it->Body += QStringLiteral("  ") + Declarations + QLatin1Char('\n');
    };
    for (const TThemeEntry& entry : MainThemeData::MainPalette()) {
        const QString value = QString::fromLatin1(Dark ? entry.Dark : entry.Light);
        // An empty value leaves the component to the style book. The dark value of bIncFileTypes
        // is empty, so only the light sheet has a rule for it.
        if (value.isEmpty())
            continue;
        bool hover = false;
        const QString declarations = DeclarationsOf(entry.Property, value, hover);
        if (declarations.isEmpty())
            continue;
        for (const QString& name : NamesOf(entry)) {
            // Hover declarations get a block of their own under the :hover selector, so they do
            // not mix with those of the resting state.
            add(SelectorOf(Form, name) + (hover ? QStringLiteral(":hover") : QString()), declarations);
            // A text in its own colour still greys when its control takes no click.
            if (entry.Property == TThemeProperty::Text)
                add(SelectorOf(Form, name) + QStringLiteral(":disabled"),
                    QStringLiteral("color: %1;").arg(QLatin1String(Dark ? kDisabledTextDark : kDisabledTextLight)));
        }
    }
    // The style book comes first, so that where two rules weigh the same the palette's, being
    // later, wins.
    QString sheet = TAppStyles::StyleBook(Dark);
    for (const TBlock& block : blocks)
        sheet += block.Selector + QStringLiteral(" {\n") + block.Body + QStringLiteral("}\n");
    return sheet;
}

TMainFormTheme::TMainFormTheme(QWidget* Form) : QObject(Form), FForm(Form)
{
    setObjectName(QStringLiteral("MainFormTheme"));
    FThemeTimer.setObjectName(QStringLiteral("ThemeTimer"));
    // The timer is only set up here; ApplyTheme starts it when the setting asks for it.
    FThemeTimer.setInterval(kThemeTimerInterval);
    connect(&FThemeTimer, &QTimer::timeout, this, [this] {
        Guarded("Failed to update app theme", [&] {
            ThemeTimerTimer();
        });
    });
}

void TMainFormTheme::ApplyTheme()
{
    Guarded("Failed to update app theme", [&] {
        // Done before the colours, so the timer matches the setting even if a later step fails.
        if (AppSettings().AppTheme() == TAppThemeMode::OS)
            FThemeTimer.start();
        else
            FThemeTimer.stop();
        const bool dark = AppSettings().UseDarkTheme();
        ApplyAppAppearance(FForm, dark);
        // FForm turns null once the window is destroyed, and the lines below dereference it.
        if (FForm.isNull())
            return;
        // Setting the sheet also sends the window a StyleChange event, on which its changeEvent
        // checks the frame.
        FForm->setStyleSheet(BuildMainFormStyleSheet(*FForm, dark));
        FDark = dark;
        SetFormStyleDark(FForm, dark);
        ApplyEffects(dark);
    });
}

void TMainFormTheme::ApplyEffects(bool Dark)
{
    for (const TThemeEntry& entry : MainThemeData::MainPalette()) {
        // Used for chart entries only; for the others the value may be a style name or empty.
        const QColor colour(QLatin1String(Dark ? entry.Dark : entry.Light));
        for (const QString& name : NamesOf(entry)) {
            switch (entry.Property) {
            case TThemeProperty::ChartBackground:
                if (auto* view = FForm->findChild<QChartView*>(name); view != nullptr && view->chart() != nullptr) {
                    // The chart and the view around it each paint a background, so both need the
                    // colour or a border of the old theme would remain.
                    view->chart()->setBackgroundBrush(colour);
                    view->setBackgroundBrush(colour);
                }
                break;
            default:
                break;
            }
        }
    }
}

bool TMainFormTheme::IsOnlyWindowOpen() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        // Hidden windows do not count, since Qt lists closed but still existing dialogs among the
        // top-level widgets too.
        if (window == FForm || !window->isVisible())
            continue;
        const Qt::WindowType type = window->windowType();
        // Popups, tool tips and splash screens are of other types and do not hold the theme back.
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool)
            return false;
    }
    return true;
}

void TMainFormTheme::ThemeTimerTimer()
{
    const bool wasRunning = FThemeTimer.isActive();
    // Stopped while it works, so that no second tick comes in if something below runs an event
    // loop.
    FThemeTimer.stop();
    if (AppSettings().AppTheme() == TAppThemeMode::OS && IsOnlyWindowOpen()) {
        // Taken before UpdateOSDarkMode; read afterwards, it could not show a change.
        const bool wasDark = IsOSDarkMode();
        UpdateOSDarkMode();
        if (IsOSDarkMode() != wasDark)
            Synchronize([this] { ApplyTheme(); });
    }
    // ApplyTheme may have started the timer already; starting it again merely begins a new
    // interval.
    if (wasRunning)
        FThemeTimer.start();
}

void TMainFormTheme::UpdateViewButtons()
{
    if (FForm.isNull())
        return;
    const bool tree = AppSettings().ViewMode() == vmTree;
    const QString current = QString::fromLatin1(tree ? MainThemeData::TreeViewButton : MainThemeData::TableViewButton);
    const QString other = QString::fromLatin1(tree ? MainThemeData::TableViewButton : MainThemeData::TreeViewButton);
    // The button gets a sheet of its own, which takes precedence over the window's, so the outline
    // survives when ApplyTheme replaces the window's sheet.
    if (auto* button = FForm->findChild<QWidget*>(current))
        button->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; }")
                                  .arg(current, QLatin1String(MainThemeData::CurrentViewStroke)));
    // The transparent border takes the same one pixel as the visible one, so the button does not
    // shift when the mouse enters.
    if (auto* button = FForm->findChild<QWidget*>(other))
        button->setStyleSheet(QStringLiteral("#%1 { border: 1px solid transparent; }\n#%1:hover { border: 1px solid %2; }")
                                  .arg(other, QLatin1String(MainThemeData::OtherViewHoverStroke)));
}

void CommonTranslateProc(QWidget* Sender)
{
    auto* label = qobject_cast<QLabel*>(Sender);
    auto* button = qobject_cast<QAbstractButton*>(Sender);
    if (label == nullptr && button == nullptr)
        return;
    // The source is read from Hint and not from the shown text, which after the first run is
    // already a translation and would not be found in the next language.
    QString source = Sender->property("Hint").toString();
    if (source.isEmpty()) {
        source = label != nullptr ? label->text() : button->text();
        Sender->setProperty("Hint", source);
    }
    const QString text = Translate(source);
    if (label != nullptr) {
        // Plain text, so that characters such as < in a translation are shown and not read as
        // markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else {
        button->setText(text);
    }
    const int width = static_cast<int>(label != nullptr ? GetTextWidth(*label) : GetTextWidth(*button)) + 10;
    QWidget* parent = Sender->parentWidget();
    if (IsRectangle(parent))
        FitWidth(parent, width);
    else if (button != nullptr) {
        const QVariant autoTranslate = Sender->property("AutoTranslate");
        // A missing property counts as true; only an explicit false keeps the button's width.
        if (!autoTranslate.isValid() || autoTranslate.toBool())
            FitWidth(button, width);
    }
}

int InstallTranslatedCaptions(QWidget* Form)
{
    if (Form == nullptr)
        return 0;
    // A second call finds the filter made by the first and uses it again. It is a child of the
    // window and is destroyed with it.
    QObject* translator = Form->findChild<QObject*>(QStringLiteral("CaptionTranslator"), Qt::FindDirectChildrenOnly);
    if (translator == nullptr) {
        translator = new TCaptionTranslator(Form);
        translator->setObjectName(QStringLiteral("CaptionTranslator"));
    }
    int found = 0;
    for (const char* name : MainThemeData::TranslatedCaptions()) {
        auto* control = Form->findChild<QWidget*>(QLatin1String(name));
        if (control == nullptr)
            continue;
        ++found;
        // Taken off first, so that a repeated call leaves the filter on the control once.
        control->removeEventFilter(translator);
        control->installEventFilter(translator);
        // Translates at once, since the filter acts only on the next language change.
        CommonTranslateProc(control);
    }
    return found;
}
