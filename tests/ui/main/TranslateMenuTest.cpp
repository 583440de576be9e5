/*
 * Checks that a menu is translated in place while each action keeps its English text in a
 * property, from which a later pass starts again. The first test goes to German and back with a
 * small language file; the second shows which property is used when the flag is off.
 */
#include "Common.TranslationSupport.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

QList<QAction*> SubMenuItems(QAction* Item)
{
    // The empty list ends the descent at an entry without a submenu.
    return Item->menu() != nullptr ? Item->menu()->actions() : QList<QAction*>();
}

} // namespace

TEST(TranslateMenu, TranslatesItemsAndSubItemsFromTheirEnglishText)
{
    const QString folder = korvane::test::MakeTempFolder();
    korvane::test::WriteFile(folder + "/de.lng", ";LangName=Deutsch\nOpen=Öffnen\nRecent=Zuletzt\nClear=Leeren\n");
    LanguageController().SetLanguagesPath(folder);
    LanguageController().SetCurrentLanguage("de");

    QMenu menu;
    QAction* open = menu.addAction("Open");
    QMenu* recent = menu.addMenu("Recent");
    QAction* clear = recent->addAction("Clear");
    // The language file has no line for this text, yet its wording still changes, to "Show Trash".
    QAction* trash = recent->addAction("Show Recycle Bin");
    menu.addSeparator();

    TranslateComponent(menu.actions(), true, SubMenuItems);
    EXPECT_EQ(open->text(), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(recent->menuAction()->text(), "Zuletzt");
    EXPECT_EQ(clear->text(), "Leeren");
    EXPECT_EQ(trash->text(), "Show Trash");
    EXPECT_EQ(open->property("Hint").toString(), "Open");

    // Every later pass starts from the kept English text.
    LanguageController().SetCurrentLanguage("en");
    TranslateComponent(menu.actions(), true, SubMenuItems);
    EXPECT_EQ(open->text(), "Open");
    EXPECT_EQ(clear->text(), "Clear");
}

TEST(TranslateMenu, WithoutTheHintFlagTheTagStringKeepsTheEnglishText)
{
    QMenu menu;
    QAction* open = menu.addAction("Open");
    TranslateComponent(menu.actions(), false);
    EXPECT_EQ(open->property("TagString").toString(), "Open");
    EXPECT_FALSE(open->property("Hint").isValid());
}
