/*
 * Scans a sample folder tree through the main window, starts the assistant from the link on the
 * result step and checks on disk which copies were renamed. The fixture supplies the window, the
 * tree and a sorted file listing. The test sets modification times first, because they decide
 * which copy counts as the newest, then scans. The answering callback must be in place before the
 * link is clicked, as the assistant opens during that click.
 */
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "qvlAssistant.h"
#include "qvlMain.ResultViews.h"
#include "uAppForms.h"
#include "uLinkLabel.h"
#include "uScanTypes.Messages.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using korvane::test::ExpectDialog;

namespace {

class AssistantWindow : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    // The test waits for step 2 and clicks the link there, so the window must not skip that step.
    void PrepareSettings() override { AppSettings().SetSkipStep2(false); }

    // Every file under the tree, by its path below the root.
    QStringList Files() const
    {
        QStringList files;
        QDirIterator it(Root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(Root).relativeFilePath(it.next());
        // QDirIterator promises no order; sorting makes the list comparable with the expected one.
        files.sort();
        return files;
    }
};

} // namespace

TEST_F(AssistantWindow, TheSummaryLinkRunsTheAssistantsRenameOnTheDuplicates)
{
    // Distinct ages, so "keep the newest" has one copy to keep in each group.
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    // The number is the days added to base, so the highest in a group is the newest:
    // c/one-again.txt with 2 and b/two.dat with 1 keep their names.
    const std::pair<const char*, int> ages[] = {
        {"a/one.txt", 0}, {"b/one-copy.txt", 1}, {"c/one-again.txt", 2}, {"a/two.dat", 0}, {"b/two.dat", 1}};
    for (const auto& [file, day] : ages) {
        QFile f(Root + "/" + QLatin1String(file));
        // setFileTime needs an open file, and ReadWrite does not truncate, so the contents that
        // make these files duplicates survive.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addDays(day), QFileDevice::FileModificationTime));
    }
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScanEngine().Status() == ssFinished && Form->CurrentStep() == 2; }, 20000));
    QApplication::processEvents();
    auto* link = Control<QLabel>("txtAssistant");
    ASSERT_TRUE(link->isVisible());

    const QStringList before = Files();
    bool opened = false;
    {
        TScopedModalAnswerer answer([&](QDialog& ADialog) {
            auto* a = ExpectDialog<TfmAssistant>(ADialog);
            if (a == nullptr)
                return;
            // Set after the type check, so a dialog of another type leaves it false and the ASSERT
            // below stops the test.
            opened = true;
            for (const char* tile : {"imgNewest", "imgRename"}) {
                auto* t = a->findChild<TOptionTile*>(QLatin1String(tile));
                QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
            }
            a->imgGetStarted->click();
        });
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(Form->CurrentStep(), 3);

    // The newest copy of each group keeps its name; the older ones take the
    // suffix; everything else stays.
    const QStringList expected{"a/one_Duplicate_.txt", "a/two_Duplicate_.dat", "b/near.dat",
                               "b/one-copy_Duplicate_.txt", "b/two.dat", "c/one-again.txt", "c/single.txt"};
    EXPECT_EQ(Files(), expected) << Files().join(", ").toStdString();
    // A rename neither adds nor removes a file: seven before, seven after.
    EXPECT_EQ(before.size(), expected.size());
}
