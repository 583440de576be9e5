// Every control the main window offers does something: each visible button,
// each control that shows a hand for a click and each entry of the menus they
// open is wired to a handler, in every step of a real scan.

#include "uLinkLabel.h"
#include "Common.Messaging.h"
#include "ScanWindowTestSupport.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// QObject::isSignalConnected is protected; a member pointer taken through a
// class of our own reaches it for any object.
struct TSignalPeek : QObject
{
    template <typename TSignal>
    static bool Connected(const QObject* AObject, TSignal ASignal)
    {
        return (AObject->*(&TSignalPeek::isSignalConnected))(QMetaMethod::fromSignal(ASignal));
    }
};

QString NameOf(const QObject* AObject)
{
    const QString name = AObject->objectName();
    return name.isEmpty() ? QString::fromLatin1(AObject->metaObject()->className()) : name;
}

// Controls whose click an event filter of the window takes, with what makes
// that click do something.
const std::map<QString, std::function<bool(const QWidget*)>>& FilteredClicks()
{
    static const std::map<QString, std::function<bool(const QWidget*)>> clicks{
        {QStringLiteral("rectInclude"), [](const QWidget*) { return true; }},   // the folder picker
        {QStringLiteral("rectExclude"), [](const QWidget*) { return true; }},
        {QStringLiteral("txtAssistant"),
         [](const QWidget* AControl) {
             const auto* summary = qobject_cast<const TScanSummary*>(AControl->parentWidget());
             return summary != nullptr && TSignalPeek::Connected(summary, &TScanSummary::AssistantClicked);
         }},
    };
    return clicks;
}

// The visible entries of AMenu (and of its submenus) that nothing handles; an
// offered menu without a visible entry counts as one.
QStringList UnwiredEntries(const QMenu* AMenu)
{
    QStringList found;
    int shown = 0;
    for (const QAction* action : AMenu->actions()) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        ++shown;
        if (action->menu() != nullptr) {
            found << UnwiredEntries(action->menu());
            continue;
        }
        if (!TSignalPeek::Connected(action, &QAction::triggered) && !TSignalPeek::Connected(action, &QAction::toggled)
            && !TSignalPeek::Connected(AMenu, &QMenu::triggered))
            found << NameOf(AMenu) + "/" + action->text();
    }
    if (shown == 0)
        found << NameOf(AMenu) + " (no entries)";
    return found;
}

// The visible controls of AForm that nothing handles.
QStringList UnwiredControls(QWidget* AForm)
{
    QStringList found;
    for (QAbstractButton* button : AForm->findChildren<QAbstractButton*>()) {
        if (!button->isVisible())
            continue;
        const auto* tool = qobject_cast<QToolButton*>(button);
        const auto* push = qobject_cast<QPushButton*>(button);
        if (QMenu* menu = tool != nullptr ? tool->menu() : push != nullptr ? push->menu() : nullptr) {
            found << UnwiredEntries(menu);
            continue;
        }
        const bool wired = TSignalPeek::Connected(button, &QAbstractButton::clicked)
                           || TSignalPeek::Connected(button, &QAbstractButton::toggled)
                           || TSignalPeek::Connected(button, &QAbstractButton::pressed)
                           || TSignalPeek::Connected(button, &QAbstractButton::released)
                           || (qobject_cast<QCheckBox*>(button) != nullptr
                               && TSignalPeek::Connected(button, &QCheckBox::stateChanged));
        if (!wired)
            found << NameOf(button);
    }
    // Anything else that shows a hand of its own promises a click.
    for (QWidget* control : AForm->findChildren<QWidget*>()) {
        if (!control->isVisible() || qobject_cast<QAbstractButton*>(control) != nullptr
            || !control->testAttribute(Qt::WA_SetCursor) || control->cursor().shape() != Qt::PointingHandCursor)
            continue;
        const auto* label = qobject_cast<QLabel*>(control);
        const auto filtered = FilteredClicks().find(NameOf(control));
        const auto* link = qobject_cast<TLinkLabel*>(control);
        const bool wired = (label != nullptr && TSignalPeek::Connected(label, &QLabel::linkActivated))
                           || (link != nullptr && TSignalPeek::Connected(link, &TLinkLabel::clicked))
                           || (filtered != FilteredClicks().end() && filtered->second(control));
        if (!wired)
            found << NameOf(control);
    }
    return found;
}

// The entries of the menu AButton pops up.
QStringList UnwiredPopup(QPushButton* AButton)
{
    QTest::mouseClick(AButton, Qt::LeftButton);
    QApplication::processEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr)
        return {NameOf(AButton) + " (no menu)"};
    const QStringList found = UnwiredEntries(menu);
    menu->close();
    QApplication::processEvents();
    return found;
}

class WindowControls : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    void PrepareSettings() override { AppSettings().SetSkipStep2(false); }
};

} // namespace

TEST_F(WindowControls, EveryOfferedControlHasAHandlerInEveryStep)
{
    Form->SetCurrentStep(1);
    QApplication::processEvents();
    EXPECT_EQ(UnwiredControls(Form.get()), QStringList()) << "step 1";

    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ScanEngine().Status() == ssFinished && Form->CurrentStep() == 2; }, 20000));
    QApplication::processEvents();
    ASSERT_TRUE(Control("ltScanComplete")->isVisible());
    EXPECT_EQ(UnwiredControls(Form.get()), QStringList()) << "step 2";

    QTest::mouseClick(Control<QPushButton>("cbStep3"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->CurrentStep() == 3; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(UnwiredControls(Form.get()), QStringList()) << "step 3";
    for (const char* name : {"btnSelect", "btnProcess"})
        EXPECT_EQ(UnwiredPopup(Control<QPushButton>(name)), QStringList()) << name;
}
