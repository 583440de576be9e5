/*
 * Turns the constant tables of AppStylesData into what Qt takes: style sheet text, font
 * substitutions and the application palette. The sheet and palette builders get the theme as a
 * flag or have one function per theme; UseDarkStyleBook answers which theme applies but is not
 * consulted by them. Font and palette calls change application-wide state, so they need the
 * application object first.
 */
#include "aAppStyles.h"

#include "aAppStyles.Data.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <vector>

// Gathers rules by exact selector text, with blocks in order of first appearance. A later rule for
// a known selector joins its earlier block, which matters because Qt lets the later of equally
// specific rules win.
QString BuildStyleSheet(std::span<const TStyleRule> Rules, bool Dark)
{
    struct TBlock
    {
        QString Selector;
        QString Body;
    };
    std::vector<TBlock> blocks;
    for (const TStyleRule& rule : Rules) {
        const char* value = Dark ? rule.Dark : rule.Light;
        // Skipped before a block is made, so a selector without values in this theme leaves no
        // empty block: QTabWidget::pane appears only in the dark sheet.
        if (value == nullptr || *value == '\0')
            continue;
        const QString selector = QString::fromUtf8(rule.Selector);
        auto it = std::find_if(blocks.begin(), blocks.end(),
                               [&](const TBlock& b) { return b.Selector == selector; });
        if (it == blocks.end())
            it = blocks.insert(blocks.end(), TBlock{selector, QString()});
        it->Body += QStringLiteral("  %1: %2;\n").arg(QString::fromUtf8(rule.Property), QString::fromUtf8(value));
    }
    QString sheet;
    for (const TBlock& block : blocks)
        sheet += block.Selector + QStringLiteral(" {\n") + block.Body + QStringLiteral("}\n");
    return sheet;
}

QString TAppStyles::QvlStyleBook()
{
    return BuildStyleSheet(AppStylesData::StyleBookRules(), false);
}

QString TAppStyles::StyleBookDark()
{
    return BuildStyleSheet(AppStylesData::StyleBookRules(), true);
}

QString TAppStyles::TopPanelGradient()
{
    return QString::fromLatin1(AppStylesData::TopPanelGradientLight);
}

QString TAppStyles::TopPanelGradientDark()
{
    return QString::fromLatin1(AppStylesData::TopPanelGradientDark);
}

QString TAppStyles::NamedStyle(const QString& Name)
{
    for (const auto& style : AppStylesData::NamedStyles())
        if (Name == QLatin1String(style.Name))
            return QString::fromUtf8(style.Declarations);
    return QString();
}

namespace {

const char* const kDarkStyleProperty = "KorvaneDarkStyle";

} // namespace

bool UseDarkStyleBook()
{
    if (const QWidget* form = ApplicationMainForm()) {
        const QVariant dark = form->property(kDarkStyleProperty);
        // An invalid variant means the property was never set, which differs from a stored false;
        // only then does the setting decide.
        if (dark.isValid())
            return dark.toBool();
    }
    return AppSettings().UseDarkTheme();
}

// Only stores the flag and restyles nothing; UseDarkStyleBook reads it from the main form alone.
void SetFormStyleDark(QWidget* Form, bool Dark)
{
    if (Form != nullptr)
        Form->setProperty(kDarkStyleProperty, Dark);
}

namespace {

// Whether the font database knows Family itself (not through a substitution).
bool HasFamily(const QString& Family)
{
    return QFontDatabase::families().contains(Family, Qt::CaseInsensitive);
}

QStringList Substitutes(const AppStylesData::TFontFallback& Fallback)
{
    QStringList list;
    for (const char* family : Fallback.Substitutes)
        list << QString::fromLatin1(family);
    return list;
}

} // namespace

bool RegisterAppFonts()
{
    for (const auto& fallback : AppStylesData::FontFallbacks()) {
        const QString family = QString::fromLatin1(fallback.Family);
        if (!HasFamily(family))
            QFont::insertSubstitutions(family, Substitutes(fallback));
    }
    if (HasFamily(AppFontFamily))
        return true;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/korvane/fonts/Bebas.otf"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        QFont::insertSubstitutions(AppFontFamily, {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        return false;
    }
    // insertSubstitution appends, so fallbacks left by an earlier failed call would otherwise stay
    // ahead of the loaded family.
    QFont::removeSubstitutions(AppFontFamily);
    QFont::insertSubstitution(AppFontFamily, families.constFirst());
    return true;
}

void ApplyAppAppearance(QWidget*, bool Dark)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    // Starting from the style's own palette keeps colours of a previously applied theme from
    // lingering in roles the table omits.
    QPalette palette = QApplication::style()->standardPalette();
    // Table order counts: an All entry writes the Disabled group too, so Disabled entries must
    // follow, or disabled light text would turn from #A0A0A0 back to #202020.
    for (const auto& colour : AppStylesData::AppPalette())
        palette.setColor(colour.Group, colour.Role, QColor(QLatin1String(Dark ? colour.Dark : colour.Light)));
    QApplication::setPalette(palette);
}
