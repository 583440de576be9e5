// The folder picker over a cloud service that never answers: the window
// keeps answering while the service is asked, and closing it ends the
// request long before the request's own time-out.

#include "../../scanners/cloud/CloudTestSupport.h"

#include "Common.FolderTree.h"
#include "ModalAnswers.h"
#include "qvlFolderTree.h"
#include "uAppForms.h"
#include "uScanner.Cloud.DropBox.h"
#include "HostedScanner.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <optional>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;
using namespace cloud_test;

namespace {

// Far beyond what a stop takes, far below a request's time-out (60 s).
constexpr int Watchdog = 20000;

// Puts a small tree of folders on the fake service and gives each test the means to choose the
// sign-in state and to leave picked requests unanswered.
class CloudFolderTree : public TDropboxFixture
{
protected:
    void SetUp() override
    {
        TDropboxFixture::SetUp();
        // Archive gets a subfolder of its own so that it can be opened in the tree. Backup serves
        // as the folder already chosen in the sign-in tests.
        Fake.AddFolder("/Photos");
        Fake.AddFolder("/Photos/Archive");
        Fake.AddFolder("/Photos/Archive/Old");
        Fake.AddFolder("/Backup");
    }
    void TearDown() override
    {
        // The installed client is shared by the program, not owned by the fixture, so it is
        // removed before the fake service it talks to is taken down.
        InstallDropBoxAPI(nullptr);
        TDropboxFixture::TearDown();
    }
    // The client the scanner reaches, signed in or not.
    void Install(bool ASignedIn)
    {
        if (ASignedIn)
            SignedIn();
        // Moves the client out and leaves Api empty. A test that installs a second time has to
        // build a new client first, as the one about failed listings does.
        InstallDropBoxAPI(std::move(Api));
    }
    // Requests that AMatches picks get no answer at all.
    void Silence(std::function<bool(const TFakeRequest&)> AMatches)
    {
        // Returning nullopt leaves a request to the fake's normal handling. The test is moved into
        // the stored function because it is called long after Silence has returned.
        Fake.Override = [AMatches = std::move(AMatches)](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!AMatches(ARequest))
                return std::nullopt;
            TFakeAnswer answer;
            answer.Silent = true;
            return answer;
        };
    }
    // Waits with the event loop running until the fake holds no unanswered request. Since the
    // limit is shorter than the request's own time-out, success means that the request was ended
    // and did not simply expire.
    bool RequestEnded() { return QTest::qWaitFor([this] { return Fake.Server.SilentOpen() == 0; }, Watchdog); }

    // The window's own picker, as the start-up installs it.
    TScopedFolderTreePicker Picker{[](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        return TfmFolderTree::SelectFolder(APrompt, ASource, ASet);
    }};
};

// Compares the folder's own name, not the text of the row, which has a blank in front. Rows that
// are not folder items are passed over, and null means that no child has the name.
TFolderTreeViewItem* ChildNamed(TFolderTreeViewItem* AItem, const QString& AName)
{
    for (int i = 0; i < AItem->childCount(); ++i)
        if (auto* child = dynamic_cast<TFolderTreeViewItem*>(AItem->child(i)); child && child->Name() == AName)
            return child;
    return nullptr;
}

// Waits for the roots, opens Photos and answers its subfolder Archive once
// listed (null when that fails).
TFolderTreeViewItem* ArchiveOfOpenedPhotos(TfmFolderTree& ADialog)
{
    // The check for empty roots guards front() below: waiting also ends when the roots could not
    // be listed.
    if (!QTest::qWaitFor([&] { return !ADialog.Waiting(); }, Watchdog) || ADialog.RootNodes().empty())
        return nullptr;
    TFolderTreeViewItem* photos = ChildNamed(ADialog.RootNodes().front(), "Photos");
    if (photos == nullptr)
        return nullptr;
    photos->setExpanded(true);
    // Only a completed listing counts. If it fails instead, the state never becomes lsListed, the
    // wait runs out and the caller gets null.
    if (!QTest::qWaitFor([&] { return photos->ListState() == TFolderTreeViewItem::TListState::lsListed; }, Watchdog))
        return nullptr;
    return ChildNamed(photos, "Archive");
}

} // namespace

TEST_F(CloudFolderTree, AFolderWhoseListingNeverAnswersLoadsWhileTheWindowAnswersAndClosingEndsTheRequest)
{
    Install(true);
    // Opening Photos asks whether Archive has subfolders: no answer comes.
    Silence([](const TFakeRequest& ARequest) {
        // The path in the request body is compared too, so the listing of Photos itself is
        // answered and only the question about Archive hangs.
        return ARequest.Path == QLatin1String("/2/files/list_folder")
               && ARequest.Json().value("path").toString() == QLatin1String("/Photos/Archive");
    });
    bool loading = false, timerRan = false, pending = false;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Waiting(); }, Watchdog));
        ASSERT_EQ(dlg.RootNodes().size(), 1u);
        TFolderTreeViewItem* photos = ChildNamed(dlg.RootNodes().front(), "Photos");
        ASSERT_NE(photos, nullptr);
        // A zero timer fires only when the event loop runs, so timerRan proves that the window was
        // still handling events while the request hung.
        QTimer::singleShot(0, [&] { timerRan = true; });
        photos->setExpanded(true);
        // One open silent request means that the question has reached the service and is being
        // held there. Only from here on is the state of the folder worth reading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Fake.Server.SilentOpen() == 1; }, Watchdog));
        // Back here while the service is asked: the folder says it loads.
        pending = Fake.Server.SilentOpen() == 1;
        loading = photos->ListState() == TFolderTreeViewItem::TListState::lsLoading
                  && photos->child(0)->text(0) == QLatin1String("Please wait ...");
        // Cancels while the request is still open, which is the case under test: the picker must
        // close without waiting for the answer.
        dlg.btnCancel->click();
    }));
    TDropBoxScanner scanner;
    Hosted(scanner);
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
    EXPECT_TRUE(pending);
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(loading);
    EXPECT_TRUE(RequestEnded()) << "closing the picker ends the request";

    // The service answers again: the next picker lists the folder and its
    // subfolders (the stopped one holds nothing up).
    Fake.Override = {};
    TScopedModalAnswerer again(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        TFolderTreeViewItem* archive = ArchiveOfOpenedPhotos(dlg);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->ListState(), TFolderTreeViewItem::TListState::lsUnlisted) << "it has a subfolder";
        // Selecting Archive is enough; it need not be expanded to be chosen.
        dlg.FolderTreeView->setCurrentItem(archive);
        dlg.btnOk->click();
    }));
    const std::unique_ptr<TFolder> chosen = scanner.SelectFolder();
    ASSERT_NE(chosen, nullptr);
    // The name of the service comes first, followed by the path from the root down to the chosen
    // folder.
    EXPECT_EQ(chosen->Name(), "Dropbox/Photos/Archive");
}

TEST_F(CloudFolderTree, TheFolderChoicesSignInRunsWhileThePickerWaitsAndCancelEndsIt)
{
    // A stored sign-in whose refresh gets no answer.
    Store->Write("Dropbox", "refresh-1");
    // The client is installed without a ready sign-in, so the stored one has to be refreshed
    // before any folder can be listed.
    Install(false);
    Silence([](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String("/oauth2/token"); });
    bool shown = false, waiting = false, pending = false;
    TScopedModalAnswerer answer([&](QDialog& d) {
        auto* dlg = ExpectDialog<TfmFolderTree>(d);
        if (dlg == nullptr)
            return;
        shown = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return Fake.Server.SilentOpen() == 1; }, Watchdog));
        pending = Fake.Server.SilentOpen() == 1;
        // Read while the refresh hangs: the picker is already on screen and still waits, because
        // the roots come only after the sign-in.
        waiting = dlg->Waiting();
        dlg->btnCancel->click();
    });
    TDropBoxScanner scanner;
    Hosted(scanner);
    TFolders folders;
    // Starts with one folder, so the later size of 1 shows both that nothing was added and that
    // the earlier choice was not lost.
    folders.push_back(scanner.GetFolderByName("Dropbox/Backup"));
    scanner.SelectFolders(folders);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(pending);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_TRUE(RequestEnded()) << "cancelling the picker ends the refresh";
    EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1") << "a refresh that was not answered keeps the sign-in";
    // The sign-in never finished, so the picker must not have gone on to ask for folders.
    EXPECT_TRUE(Fake.Server.RequestsTo("/2/files/list_folder").empty());
}

TEST_F(CloudFolderTree, ASignInThatFailsClosesThePickerAndAddsNothing)
{
    // No stored sign-in, and the sign-in dialog is cancelled.
    Install(false);
    bool closedItself = false;
    TScopedModalAnswerer answer([&](QDialog& d) {
        // Nothing is clicked here. The wait succeeds only if the window goes away by itself, and a
        // picker left open would leave closedItself false.
        closedItself = QTest::qWaitFor([&] { return !d.isVisible(); }, Watchdog);
    });
    TDropBoxScanner scanner;
    Hosted(scanner);
    TFolders folders;
    folders.push_back(scanner.GetFolderByName("Dropbox/Backup"));
    scanner.SelectFolders(folders);
    EXPECT_TRUE(closedItself);
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_TRUE(Fake.Server.RequestsTo("/2/files/list_folder").empty());
}

TEST_F(CloudFolderTree, AListingThatFailsShowsInItsFolderAndTheRootsFailureInTheWindow)
{
    Install(true);
    // Makes the listing of one folder fail with a server error and leaves other requests alone.
    // Each call replaces the rule before it, so only the folder named last fails.
    const auto failing = [this](const QString& AFolder) {
        Fake.Override = [AFolder](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path == QLatin1String("/2/files/list_folder") && ARequest.Json().value("path").toString() == AFolder)
                return TFakeAnswer::Text("down for maintenance", 500);
            return std::nullopt;
        };
    };
    // Archive's subfolders cannot be told: it can be opened, and opening it
    // says why it shows none.
    failing("/Photos/Archive");
    TFolderTreeViewItem::TListState before{};
    QString said;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        TFolderTreeViewItem* archive = ArchiveOfOpenedPhotos(dlg);
        ASSERT_NE(archive, nullptr);
        // Taken before the folder is opened: a failed look for subfolders leaves Archive unlisted
        // and not marked as failed. The failure state comes only with the attempt to list it.
        before = archive->ListState();
        archive->setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return archive->ListState() == TFolderTreeViewItem::TListState::lsFailed; }, Watchdog));
        // No subfolder could be listed, so the message is the first and only thing to read beneath
        // the folder.
        said = archive->child(0)->text(0);
        dlg.btnCancel->click();
    }));
    TDropBoxScanner scanner;
    Hosted(scanner);
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
    EXPECT_EQ(before, TFolderTreeViewItem::TListState::lsUnlisted);
    EXPECT_TRUE(said.startsWith("Dropbox: Failed to get folder list for \"Dropbox/Photos/Archive\"")) << said.toStdString();

    // The roots themselves.
    InstallDropBoxAPI(nullptr);
    // The first client was moved out by Install and has just been removed, so the second half
    // needs a new one. It talks to the same fake service and takes its time from the fixture.
    Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
    Install(true);
    failing("");
    QString rootsError;
    int rows = -1;
    TScopedModalAnswerer roots(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Waiting(); }, Watchdog));
        // Stays empty if the label is hidden, so a message that was set but not shown fails the
        // check below.
        rootsError = dlg.lbWait->isVisible() ? dlg.lbWait->text() : QString();
        rows = dlg.FolderTreeView->topLevelItemCount();
        dlg.btnCancel->click();
    }));
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
    EXPECT_TRUE(rootsError.startsWith("Dropbox: Failed to get folder list for \"Dropbox\"")) << rootsError.toStdString();
    // With no root to hang the message on, it goes to the window's label and the tree gets no
    // rows.
    EXPECT_EQ(rows, 0);
}
