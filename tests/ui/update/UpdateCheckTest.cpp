#include "Common.AppRuntime.h"
#include "ModalAnswers.h"
#include "uAppRuntime.h"
#include "Common.MainThread.h"
#include "HttpsTestServer.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "UpdatePublisher.h"
#include "UpdateTestSupport.h"
#include "qvlUpdate.Dialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>

#include <map>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

// Every window of this test binary starts its update check here, not on the web.
const bool kNoRealUpdateChecks = [] {
    InstallRecordingService();
    return true;
}();

QByteArray InfoFile(const QString& AVersion, const QString& AUrl)
{
    return ("Product: Korvane\r\nversion: " + AVersion + "\r\nDownloadUrl: " + AUrl + "\r\n").toUtf8();
}

} // namespace

// ---- What the information file says ----

TEST(UpdateVersion, ComparisonTable)
{
    struct TCase { const char* Offered; const char* Running; bool Newer; };
    const TCase cases[] = {
        {"8.2.0", "8.1.9", true},   {"8.1.10", "8.1.9", true},  {"8.1", "8.1.0", false},
        {"8.1.0", "8.1", false},    {"8.1.a", "8.1.0", false},  {"8.1.0", "8.1.0", false},
        {"8.1.2", "8.1", false},    {"9", "8.9.9", true},       {"8.0.9", "8.1.0", false},
        {" 8.+2", "8.1", true},     {"", "8.1", false},         {"8.1.1", "0.0.0.0", true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.Offered), QString::fromLatin1(c.Running)), c.Newer)
            << c.Offered << " against " << c.Running;
}

TEST(UpdateVersion, InformationFileLines)
{
    const TUpdateFileValues lower = ParseUpdateInformation(
        "version: 9.1\nDownloadUrl: https://example.test/k.deb\nVersion: 1.0\nx:y\nno colon line\n");
    EXPECT_EQ(lower.Version, "9.1");   // the first line of a name wins
    EXPECT_EQ(lower.DownloadUrl, "https://example.test/k.deb");
    // A byte-order mark names the encoding.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray wide = utf16(QStringLiteral("Version:  2.0 \r\nDOWNLOADURL:https://a.test/b:c\r\n"));
    const TUpdateFileValues fromWide = ParseUpdateInformation(wide);
    EXPECT_EQ(fromWide.Version, "2.0");
    EXPECT_EQ(fromWide.DownloadUrl, "https://a.test/b:c");
    EXPECT_TRUE(ParseUpdateInformation("Version 2.0\n").Version.isEmpty());
}

// A name of our own in a folder of its own; of the address only the kind of
// package, so the installer can open it.
TEST(UpdateVersion, PackagesTakeOurOwnNameInAFolderOfTheirOwn)
{
    const QString own = GetAppDataFolder() + "updates/Korvane-update";
    EXPECT_EQ(GetUpdateInstallerPath(), own);
    const struct { const char* Url; const char* Kind; } cases[] = {
        {"https://a.test/rel/korvane_2.0_amd64.deb", ".deb"},
        {"https://a.test/rel/korvane-2.0.x86_64.RPM", ".rpm"},
        {"https://a.test/Korvane.appimage", ".AppImage"},
        {"https://a.test/korvane-2.0.tar.gz?from=mirror.rpm", ".tar.gz"},
        {"https://a.test/Korvane.appsettings", ""},
        {"https://a.test/Korvane.data", ""},
        {"https://a.test/..%2FKorvane.appsettings", ""},
        {"https://a.test/%2E%2E%2F%2E%2E%2F.bashrc", ""},
        {"https://a.test/x.deb/", ""},
        {"https://a.test/.deb", ""},
        {"https://a.test/run.desktop", ""},
        {"https://a.test/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdatePackagePath(QString::fromUtf8(c.Url)).toStdString(), (own + c.Kind).toStdString()) << c.Url;
}

// ---- The check against a server ----

class UpdateCheckServer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Server.Listening()); }

    QByteArray Answer(const QByteArray& ARequest)
    {
        if (ARequest.startsWith("GET /info "))
            return THttpsTestServer::Response(200, InfoFile(OfferedVersion, Server.Url("/korvane.deb")));
        if (ARequest.startsWith("GET /moved "))
            return "HTTP/1.1 302 Found\r\nLocation: " + Server.PlainUrl("/info").toLatin1()
                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (ARequest.startsWith("HEAD /korvane.deb "))
            return THttpsTestServer::Response(200, QByteArray(), false,
                                              AnnounceLength ? "Content-Length: " + QByteArray::number(PackageSize)
                                                                   + "\r\n"
                                                             : QByteArray());
        if (ARequest.startsWith("GET /broken "))
            return THttpsTestServer::Response(500, "oops");
        return THttpsTestServer::Response(404, "none");
    }

    QString OfferedVersion = QStringLiteral("999.0");
    bool AnnounceLength = true;
    qint64 PackageSize = 5000;
    THttpsTestServer Server{[this](const QByteArray& ARequest) { return Answer(ARequest); }};
};

TEST_F(UpdateCheckServer, ANewerVersionIsNewAndItsSizeComesFromAHeadRequest)
{
    const TUpdateInfo info = TUpdateCheck(Server.Url("/info")).Run(false);
    EXPECT_FALSE(info.Failed);
    EXPECT_TRUE(info.IsNew);
    EXPECT_FALSE(info.Silent);
    EXPECT_EQ(info.Version, "999.0");
    EXPECT_EQ(info.DownloadUrl, Server.Url("/korvane.deb"));
    EXPECT_EQ(info.FileSize, 5000);
    ASSERT_EQ(Server.Requests().size(), 2);
    EXPECT_TRUE(Server.Requests()[1].startsWith("HEAD /korvane.deb "));
    EXPECT_TRUE(Server.Requests()[1].toLower().contains("accept-encoding: identity"))
        << Server.Requests()[1].toStdString();
}

TEST_F(UpdateCheckServer, AHeadAnswerWithoutLengthLeavesTheSizeUnknown)
{
    AnnounceLength = false;
    const TUpdateInfo info = TUpdateCheck(Server.Url("/info")).Run(true);
    EXPECT_TRUE(info.IsNew);
    EXPECT_TRUE(info.Silent);
    EXPECT_EQ(info.FileSize, 0);
}

TEST_F(UpdateCheckServer, AnOlderVersionIsNoUpdateAndAsksNoSize)
{
    OfferedVersion = QStringLiteral("0.0.1");
    const TUpdateInfo info = TUpdateCheck(Server.Url("/info")).Run(false);
    EXPECT_FALSE(info.IsNew);
    EXPECT_FALSE(info.Failed);
    EXPECT_EQ(Server.RequestCount(), 1);
}

TEST_F(UpdateCheckServer, FailuresAreReportedAsFailedChecks)
{
    // A redirect to plain http, a server error, and an address that is not https.
    for (const QString& address : {Server.Url("/moved"), Server.Url("/broken"), Server.PlainUrl("/info")}) {
        const TUpdateInfo info = TUpdateCheck(address).Run(false);
        EXPECT_TRUE(info.Failed) << address.toStdString();
        EXPECT_FALSE(info.IsNew) << address.toStdString();
    }
    // The plain-http address was never asked, nor the redirect's target.
    for (const QByteArray& request : Server.Requests())
        EXPECT_FALSE(request.startsWith("GET /info ")) << request.toStdString();
}

TEST_F(UpdateCheckServer, TheRealServiceDeliversItsResultAsAMessageOnTheMainThread)
{
    std::vector<TUpdateInfo> received;
    bool onMain = false;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage<TUpdateAvailableMessage>(
        [&](const void*, const TUpdateAvailableMessage& M) {
            received.push_back(M.Value());
            onMain = IsMainThread();
        });
    TWebUpdateService(Server.Url("/info")).CheckForUpdate(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 20000));
    TMessageManager::DefaultManager().Unsubscribe(id);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(received[0].IsNew);
    EXPECT_TRUE(received[0].Silent);
}

TEST_F(UpdateCheckServer, TheApplicationsServiceAsksTheAddressInTheSettingsAtEachCheck)
{
    std::vector<TUpdateInfo> received;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage<TUpdateAvailableMessage>(
        [&](const void*, const TUpdateAvailableMessage& M) { received.push_back(M.Value()); });
    TWebUpdateService service;   // what the application installs
    // The address is read when the check starts, not when the service was made.
    AppSettings().SetUpdateURL("  " + Server.Url("/info") + " ");
    service.CheckForUpdate(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 20000));
    AppSettings().SetUpdateURL(Server.Url("/broken"));
    service.CheckForUpdate(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 20000));
    TMessageManager::DefaultManager().Unsubscribe(id);
    AppSettings().SetUpdateURL(QString());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].IsNew);
    EXPECT_EQ(received[0].Version, "999.0");
    EXPECT_TRUE(received[1].Failed);
    ASSERT_GE(Server.Requests().size(), 2);
    EXPECT_TRUE(Server.Requests().front().startsWith("GET /info "));
    EXPECT_TRUE(Server.Requests().back().startsWith("GET /broken "));
}

// ---- The dialog ----

namespace {

// Runs the dialog for Info through the modal seam; Act works on it while it is up.
void RunDialog(const TUpdateInfo& AInfo, const std::function<void(TfmUpdate&)>& AAct, bool* AShown = nullptr)
{
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        auto* dialog = ExpectDialog<TfmUpdate>(ADialog);
        if (dialog == nullptr)
            return;
        if (AShown != nullptr)
            *AShown = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->bOK->isEnabled() || dialog->bYes->isVisible(); }, 5000));
        AAct(*dialog);
    });
    TfmUpdate::ProcessUpdateInfo(AInfo);
}

} // namespace

TEST(UpdateDialog, ShowsTheResultOfTheCheck)
{
    struct TCase
    {
        const char* Name;
        TUpdateInfo Info;
        bool Shown;
        QString Status;
        bool YesNo;
    };
    TUpdateInfo fresh;
    fresh.IsNew = true;
    fresh.Version = "9.0";
    fresh.Silent = true;
    TUpdateInfo none;
    TUpdateInfo silentNone;
    silentNone.Silent = true;
    TUpdateInfo failed;
    failed.Failed = true;
    TUpdateInfo silentFailed = failed;
    silentFailed.Silent = true;
    const TCase cases[] = {
        {"new version", fresh, true, "New version available:  9.0", true},
        {"no update asked for", none, true, "There are no new updates", false},
        {"no update at start-up", silentNone, false, "", false},
        {"failed check asked for", failed, true, "Error checking for updates:", false},
        {"failed check at start-up", silentFailed, false, "", false},
    };
    for (const TCase& c : cases) {
        bool shown = false;
        QString status;
        bool yesNo = false;
        QString confirm;
        RunDialog(c.Info, [&](TfmUpdate& d) {
            status = d.StatusText->text();
            yesNo = d.bYes->isVisible() && d.bNo->isVisible() && !d.bOK->isVisible();
            confirm = d.ConfirmText->isVisible() ? d.ConfirmText->text() : QString();
            // Every line of the texts shows: each label has the height its width needs.
            QApplication::processEvents();
            for (QLabel* label : {d.StatusText, d.ConfirmText})
                if (label->isVisible()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << c.Name << ": " << label->text().toStdString();
                }
            (yesNo ? d.bNo : d.bOK)->click();
        }, &shown);
        EXPECT_EQ(shown, c.Shown) << c.Name;
        if (!c.Shown)
            continue;
        EXPECT_EQ(status, c.Status) << c.Name;
        EXPECT_EQ(yesNo, c.YesNo) << c.Name;
        if (c.Info.Failed) {
            // A failed check points at the setting that gives the address.
            EXPECT_TRUE(confirm.contains("UpdateURL")) << c.Name;
            EXPECT_FALSE(confirm.contains("10-15 minutes")) << c.Name;
        }
    }
}

TEST(UpdateDialog, TheCheckBoxWritesTheSettingAtOnce)
{
    AppSettings().SetCheckForUpdates(true);
    RunDialog(TUpdateInfo{}, [](TfmUpdate& d) {
        EXPECT_TRUE(d.chkCheckForUpdates->isChecked());
        d.chkCheckForUpdates->click();
        EXPECT_FALSE(AppSettings().CheckForUpdates());
        d.bOK->click();
    });
    AppSettings().SetCheckForUpdates(true);
}

// ---- Download and installation ----

class UpdateDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server.Listening());
        Service = InstallRecordingService();
        // The key the start-up read; the settings' own is not asked.
        Service->Key = Publisher.PublicKeyBase64();
        Info.IsNew = true;
        Info.Version = "999.0";
        Info.DownloadUrl = Server.Url("/pkg/" + PackageName);
        Info.FileSize = Package.size();
        QDir(DownloadFolder()).removeRecursively();
    }

    static QString DownloadFolder() { return GetAppDataFolder() + "updates"; }
    static QStringList Downloads()
    {
        return QDir(DownloadFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Any package name below /pkg/ (whatever a client makes of its dots and
    // slashes) is the package, and with ".sig" its signature.
    QByteArray Answer(const QByteArray& ARequest)
    {
        if (!ARequest.startsWith("GET /pkg/"))
            return THttpsTestServer::Response(404, "none");
        const QByteArray target = ARequest.mid(4, ARequest.indexOf(' ', 4) - 4);
        if (target.endsWith(".sig"))
            return SignatureFound ? THttpsTestServer::Response(200, Signature) : THttpsTestServer::Response(404, "none");
        return Silent ? QByteArray() : THttpsTestServer::Response(200, Body, AnnounceLength);
    }

    // Presses Yes and waits for the download's end; answers the status line.
    QString Download(bool ACancel = false)
    {
        QString status;
        RunDialog(Info, [&](TfmUpdate& d) {
            d.bYes->click();
            EXPECT_TRUE(d.Downloading());
            EXPECT_TRUE(d.bCancel->isVisible());
            if (ACancel)
                d.bCancel->click();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Downloading(); }, 20000));
            status = d.StatusText->text();
            if (d.isVisible() && d.bOK->isVisible())
                d.bOK->click();
        });
        return status;
    }

    TPublisher Publisher;
    QString PackageName = QStringLiteral("korvane_999.deb");
    QByteArray Package = QByteArray("!<arch>\ndebian-binary ") + QByteArray(20000, 'p');
    QByteArray Body = Package;
    QByteArray Signature = Publisher.Sign(Package);
    bool AnnounceLength = true;
    bool SignatureFound = true;
    bool Silent = false;
    TUpdateInfo Info;
    TRecordingUpdateService* Service = nullptr;
    THttpsTestServer Server{[this](const QByteArray& ARequest) { return Answer(ARequest); }};
};

TEST_F(UpdateDownload, ASignedPackageOfTheAnnouncedSizeGoesToTheInstaller)
{
    const QString path = UpdatePackagePath(Info.DownloadUrl);
    EXPECT_EQ(path, GetUpdateInstallerPath() + ".deb");
    Download();
    ASSERT_EQ(Service->Launched, QStringList{path});
    EXPECT_EQ(Service->Quits, 1);
    EXPECT_EQ(ReadFile(path), Package);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_EQ(Downloads(), QStringList({"Korvane-update.deb", "Korvane-update.deb.sig"}));
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(DownloadFolder()).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(UpdateDownload, ABadSignatureIsNeverInstalled)
{
    Signature = Publisher.Sign("something else");
    EXPECT_EQ(Download(), "Error downloading update:");
    EXPECT_TRUE(Service->Launched.isEmpty());
    EXPECT_EQ(Service->Quits, 0);
}

TEST_F(UpdateDownload, WithoutAPublisherKeyNothingIsFetchedOrInstalled)
{
    Service->Key.clear();
    AppSettings().SetUpdatePublicKey(Publisher.PublicKeyBase64());   // not the start-up's
    EXPECT_EQ(Download(), "Error downloading update:");
    EXPECT_TRUE(Service->Launched.isEmpty());
    EXPECT_EQ(Server.RequestCount(), 0);
    AppSettings().SetUpdatePublicKey(QString());
}

TEST_F(UpdateDownload, ABodyLargerThanAnnouncedIsStoppedAndKeptNowhere)
{
    Body = Package + QByteArray(200000, 'x');
    AnnounceLength = false;
    EXPECT_EQ(Download(), "Error downloading update:");
    EXPECT_TRUE(Service->Launched.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(UpdatePackagePath(Info.DownloadUrl)));
}

TEST_F(UpdateDownload, NoAnnouncedSizeFetchesNothing)
{
    Info.FileSize = 0;
    EXPECT_EQ(Download(), "Error downloading update:");
    EXPECT_EQ(Server.RequestCount(), 0);
    EXPECT_TRUE(Service->Launched.isEmpty());
}

// A verified package the system's installer cannot be started for: the
// window says so and where the package is, never that downloads are
// unavailable for a while, and the application keeps running.
TEST_F(UpdateDownload, AnInstallerThatCannotBeStartedIsSaidWithWhereThePackageIs)
{
    Service->InstallerStarts = false;
    const QString path = UpdatePackagePath(Info.DownloadUrl);
    QString shown;
    RunDialog(Info, [&](TfmUpdate& d) {
        d.bYes->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Downloading() && d.bOK->isVisible(); }, 20000));
        shown = d.StatusText->text() + "\n" + d.ConfirmText->text();
        d.bOK->click();
    });
    EXPECT_EQ(shown, "Error installing update:\nThe update could not be installed: the system installer could not be "
                     "started.\nThe downloaded package is kept at "
                         + path + ".");
    EXPECT_EQ(Service->Quits, 0);
    EXPECT_EQ(ReadFile(path), Package);
}

TEST_F(UpdateDownload, CancelStopsTheDownloadWithoutInstalling)
{
    Silent = true;   // the server keeps the client waiting
    EXPECT_EQ(Download(true), "Error downloading update:");
    EXPECT_TRUE(Service->Launched.isEmpty());
}

// ---- What a server offers never chooses where we write ----

namespace {

// Files of ours at their places, with bytes of their own; those that were not
// there are removed again at the end.
class TOwnFiles
{
public:
    TOwnFiles()
    {
        const QString data = GetAppDataFolder();
        AppSettings().SaveSettings();
        for (const QString& path : {DefaultSettingsFilePath(), data + "Korvane.data", data + ".lockmon",
                                    data + "LastScan.qvlssc", data + "kept.qvlscan",
                                    GetLogFolder() + "qvl2020-01-01.log"}) {
            if (!QFileInfo::exists(path)) {
                WriteFile(path, "our own " + path.toUtf8());
                FPlanted << path;
            }
            FBytes[path] = ReadFile(path);
        }
        FListing = Listing();
    }
    ~TOwnFiles()
    {
        for (const QString& path : FPlanted)
            QFile::remove(path);
    }
    QStringList Names() const
    {
        QStringList names;
        for (const auto& [path, bytes] : FBytes)
            names << QFileInfo(path).fileName();
        return names;
    }
    // Every file that is no longer what it was, and what appeared or went.
    QStringList Changed() const
    {
        QStringList changed;
        for (const auto& [path, bytes] : FBytes)
            if (ReadFile(path) != bytes)
                changed << path;
        if (Listing() != FListing)
            changed << "the listing of the data and log folders";
        return changed;
    }

private:
    // Every path below the data and log folders, the downloads' own folder aside.
    static QStringList Listing()
    {
        QStringList paths;
        for (const QString& root : {GetAppDataFolder(), GetLogFolder()}) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!path.startsWith(GetAppDataFolder() + "updates"))
                    paths << path;
            }
        }
        paths.sort();
        return paths;
    }

    std::map<QString, QByteArray> FBytes;
    QStringList FPlanted;
    QStringList FListing;
};

} // namespace

// An answer that names our settings file once overwrote it with the server's
// own update key and address and cloud credentials. Whatever the address
// names, signed or not, none of our files changes; what does not verify
// leaves nothing behind.
TEST_F(UpdateDownload, AnAnswerNamingOurOwnFilesChangesNoneOfThem)
{
    const TPublisher stranger;
    const QByteArray planted = "[Preferences]\r\nUpdatePublicKey=" + stranger.PublicKeyBase64().toUtf8()
        + "\r\nUpdateURL=https://evil.test/u.txt\r\n[Dropbox.Settings]\r\nClientId=evil\r\nClientSecret=evil\r\n";
    const TOwnFiles own;
    QStringList names = own.Names();
    names << "..%2FKorvane.appsettings" << "%2E%2E%2F%2E%2E%2Fstate%2FKorvane%2Fqvl2020-01-01.log";
    for (const QString& name : names) {
        for (const bool ours : {false, true}) {
            SCOPED_TRACE((name + (ours ? " signed with the publisher's key" : " signed with another")).toStdString());
            PackageName = name;
            Info.DownloadUrl = Server.Url("/pkg/" + name);
            Body = planted;
            Info.FileSize = Body.size();
            Signature = (ours ? Publisher : stranger).Sign(Body);
            if (ours) {
                // Kept under our own name, in the downloads' folder (the
                // dialog's way to the installer is shown above).
                const std::atomic<bool> stop{false};
                const TDownloadResult result =
                    DownloadUpdatePackage(Info, UpdatePackagePath(Info.DownloadUrl), Service->Key, stop, {});
                EXPECT_EQ(result.Outcome, TDownloadOutcome::doComplete) << result.Reason.toStdString();
                EXPECT_EQ(ReadFile(GetUpdateInstallerPath()), planted);
                EXPECT_EQ(Downloads(), QStringList({"Korvane-update", "Korvane-update.sig"}));
            } else {
                EXPECT_EQ(Download(), "Error downloading update:");
                EXPECT_TRUE(Service->Launched.isEmpty());
                EXPECT_EQ(Downloads(), QStringList());
            }
            EXPECT_EQ(own.Changed(), QStringList());
        }
    }
    EXPECT_EQ(AppSettings().UpdatePublicKey(), QString()) << "the settings never come from a download";
}

TEST_F(UpdateDownload, APackageThatDoesNotVerifyLeavesNothingBehind)
{
    const TPublisher stranger;
    struct TCase
    {
        const char* Name;
        QByteArray Body;
        QByteArray Signature;
        bool SignatureFound = true;
        QString SettingsKey{}; // what the settings hold by the time of the download
    };
    const TCase cases[] = {
        {"signed with another key", Package, stranger.Sign(Package)},
        {"signed with the key the settings now hold", Package, stranger.Sign(Package), true,
         stranger.PublicKeyBase64()},
        {"a signature of other content", Package, Publisher.Sign(Package + "x")},
        {"a signature that is no signature", Package, "garbage"},
        {"shorter than announced", Package.left(1000), Publisher.Sign(Package.left(1000))},
        {"without a signature", Package, QByteArray(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // What a killed download and an earlier package left.
        WriteFile(DownloadFolder() + "/download-AbC123", "half");
        WriteFile(DownloadFolder() + "/Korvane-update.deb", "older");
        ASSERT_EQ(::chmod(QFile::encodeName(DownloadFolder()).constData(), 0700), 0);
        const TOwnFiles own;
        Body = c.Body;
        Signature = c.Signature;
        SignatureFound = c.SignatureFound;
        AppSettings().SetUpdatePublicKey(c.SettingsKey);
        QString shown;
        RunDialog(Info, [&](TfmUpdate& d) {
            d.bYes->click();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Downloading(); }, 20000));
            shown = d.StatusText->text() + "\n" + d.ConfirmText->text();
            d.bOK->click();
        });
        AppSettings().SetUpdatePublicKey(QString());
        EXPECT_TRUE(shown.startsWith("Error downloading update:\n")) << shown.toStdString();
        if (c.SignatureFound) {
            EXPECT_TRUE(shown.contains("The update was refused: ")
                        && shown.contains("nothing of it was kept")) << shown.toStdString();
        }
        EXPECT_TRUE(Service->Launched.isEmpty());
        EXPECT_EQ(Downloads(), QStringList());
        EXPECT_EQ(own.Changed(), QStringList());
    }
}

// The downloads' folder is used only while it is this user's alone.
TEST_F(UpdateDownload, ADownloadFolderOthersCanReachIsNotUsed)
{
    QDir().mkpath(DownloadFolder());
    ASSERT_EQ(::chmod(QFile::encodeName(DownloadFolder()).constData(), 0777), 0);
    QString shown;
    RunDialog(Info, [&](TfmUpdate& d) {
        d.bYes->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Downloading(); }, 20000));
        shown = d.ConfirmText->text();
        d.bOK->click();
    });
    EXPECT_TRUE(shown.contains("could not be stored")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("mode 0777")) << shown.toStdString();
    EXPECT_EQ(Server.RequestCount(), 0);
    EXPECT_TRUE(Service->Launched.isEmpty());
}
