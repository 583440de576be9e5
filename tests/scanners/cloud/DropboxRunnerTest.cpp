// The scan runner's Dropbox mode against the fake service: the groups it
// prints, read from its standard output.

#include "CloudScanSupport.h"
#include "CloudTestSupport.h"
#include "Common.MainThread.h"
#include "FakePacer.h"

#include <QProcess>

using namespace cloud_test;

// Runs the real program in a process of its own, so the token travels through the environment and
// the result is read as text.
TEST(DropboxRunner, ScansTheServicesFoldersWithTheEnvironmentsToken)
{
    TFakeDropbox fake;
    fake.AddFolder("/Photos");
    fake.AddFolder("/Photos/Old");
    fake.AddFolder("/Other");
    fake.AddFile("/Photos/a.jpg", 10, "H1");
    // The hash differs from the first file's only in case, and the two must still be grouped.
    fake.AddFile("/Photos/Old/a copy.jpg", 10, "h1");
    // The same size as the H1 files but another hash, so it must not appear in the output.
    fake.AddFile("/Photos/b.jpg", 10, "H2");
    fake.AddFile("/Other/a.jpg", 10, "H1");
    fake.AddFile("/Other/c.jpg", 3, "H3");
    fake.AddFile("/Photos/c.jpg", 3, "H3");

    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_ACCESS_TOKEN", "access-0");
    runner.setProcessEnvironment(env);
    // The second folder is given with a trailing slash, and the paths printed for it must not show
    // a doubled one.
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER),
                 {"--mode", "dropbox", "--api-base", fake.Base(), "Dropbox/Photos", "Dropbox/Other/"});
    ASSERT_TRUE(runner.waitForStarted());
    // The fake answers from this thread's event loop while the runner waits.
    WaitWithEvents([&runner] { return runner.state() == QProcess::NotRunning; });
    const QByteArray err = runner.readAllStandardError();
    EXPECT_EQ(runner.exitCode(), 0) << err.constData();
    // A blank line parts the groups. Within a group the paths are sorted with capitals before
    // small letters, so "Old/a copy.jpg" comes before "a.jpg".
    EXPECT_EQ(runner.readAllStandardOutput(), "Dropbox/Other/a.jpg\nDropbox/Photos/Old/a copy.jpg\nDropbox/Photos/a.jpg\n"
                                              "\nDropbox/Other/c.jpg\nDropbox/Photos/c.jpg\n");
    // Covers the whole log, so a request sent without the token fails the test whatever it asked
    // for.
    for (const TFakeRequest& request : fake.Server.Requests())
        EXPECT_EQ(request.Header("Authorization"), "Bearer access-0");
}

TEST(DropboxRunner, RefusesToStartWithoutAToken)
{
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable may be set where the tests run, and the runner would inherit it.
    env.remove("KORVANE_ACCESS_TOKEN");
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER), {"--mode", "dropbox", "Dropbox"});
    // No fake service has to answer here, so this thread may simply block until the runner ends.
    ASSERT_TRUE(runner.waitForFinished(60000));
    // Exit code 2 means the run never began; a scan that started and failed gives 1, as the tests
    // below expect.
    EXPECT_EQ(runner.exitCode(), 2);
    EXPECT_TRUE(runner.readAllStandardError().contains("KORVANE_ACCESS_TOKEN"));
}

TEST(DropboxRunner, AServiceThatFailsEndsTheRunWithItsReasonAndNoGroups)
{
    // Override is the fault put into the fake, and Reason is the text that must reach the error
    // output. Unreachable sends the runner to an address where no fake listens, so that case needs
    // no Override.
    struct TCase
    {
        const char* Name;
        std::function<std::optional<TFakeAnswer>(const TFakeRequest&)> Override;
        const char* Reason;
        bool Unreachable = false;
    };
    const TCase cases[] = {
        {"an error after the retries",
         [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
             // Fails the second page, not the first, so the scan has already read some files when
             // the error comes.
             if (ARequest.Path == QLatin1String("/2/files/list_folder/continue"))
                 return TFakeAnswer::Text("busy", 500);
             return std::nullopt;
         },
         "HTTP 500"},
        // The runner waits for real: the service asks for no wait at all.
        {"throttled beyond the retries",
         [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
             if (ARequest.Path == QLatin1String("/2/files/get_metadata"))
                 return ThrottledAnswer(429, "0");
             return std::nullopt;
         },
         "HTTP 429"},
        {"a listing without entries",
         [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
             // Well-formed JSON with status 200, so the failure has to come from the check of its
             // content.
             if (ARequest.Path == QLatin1String("/2/files/list_folder"))
                 return TFakeAnswer::Json({{"cursor", "c"}});
             return std::nullopt;
         },
         "\"entries\""},
        {"an address where nothing listens", {}, "Connection refused", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDropbox fake;
        fake.AddFolder("/Photos");
        // Five files with the same size and hash: enough for more than one page, and sure to form
        // a group if a partial result were ever printed.
        for (int i = 0; i < 5; ++i)
            fake.AddFile("/Photos/" + QString::number(i) + ".jpg", 10, "H1");
        fake.Override = c.Override;
        const TRunnerResult run =
            RunScanRunner("dropbox", c.Unreachable ? ClosedAddress() : fake.Base(), {"Dropbox/Photos"});
        EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
        EXPECT_TRUE(run.Err.contains("scan_runner: the scan failed: Dropbox: ")) << run.Err.constData();
        EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.constData();
        // The files read before the failure must not be printed, as a group built from half a
        // listing would look complete.
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    }
}

// Dropbox answers 409 for every path it refuses; only "path/not_found" says
// the folder is not there. A locked folder or restricted content fails the
// scan with the service's tag, and the files below it never pass for gone.
TEST(DropboxRunner, OnlyAPathNotFoundIsAMissingFolderAndEveryOtherRefusalFailsTheScan)
{
    // Builds a 409 answer. With an empty AError the "error" field is left out, which leaves the
    // summary as the sole source of the reason.
    const auto refusal = [](const QJsonObject& AError, const char* ASummary) {
        QJsonObject body{{"error_summary", ASummary}};
        if (!AError.isEmpty())
            body.insert("error", AError);
        return TFakeAnswer::Json(body, 409);
    };
    // Nests the tag as the service does: "locked" gives an error tagged "path" whose "path" object
    // is tagged "locked", which the runner should report as "path/locked".
    const auto pathError = [](const char* ATag) {
        return QJsonObject{{".tag", "path"}, {"path", QJsonObject{{".tag", ATag}}}};
    };
    struct TCase
    {
        const char* Name;
        const char* Call;  // the request refused
        TFakeAnswer Answer;
        const char* Reason;  // empty: the folder is missing and the scan goes on
    };
    // The summaries end in a slash or dots, and the expected reasons do not:
    // "path/restricted_content/." is reported as "path/restricted_content (HTTP 409)". The last
    // case refuses the listing instead of the metadata, so the folder is found first and fails
    // only when it is read.
    const TCase cases[] = {
        {"not found", "/2/files/get_metadata", refusal(pathError("not_found"), "path/not_found/.."), ""},
        {"not found, said by the summary alone", "/2/files/get_metadata", refusal({}, "path/not_found/"), ""},
        {"locked", "/2/files/get_metadata", refusal(pathError("locked"), "path/locked/"), "path/locked (HTTP 409)"},
        {"restricted content", "/2/files/get_metadata", refusal(pathError("restricted_content"), "path/restricted_content/."),
         "path/restricted_content (HTTP 409)"},
        {"a summary that names another error", "/2/files/get_metadata", refusal({}, "path/malformed_path/"),
         "path/malformed_path (HTTP 409)"},
        {"restricted listing", "/2/files/list_folder", refusal(pathError("restricted_content"), "path/restricted_content/"),
         "path/restricted_content (HTTP 409)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDropbox fake;
        fake.AddFolder("/Photos");
        fake.AddFolder("/Locked");
        fake.AddFile("/Photos/a.jpg", 10, "H1");
        fake.AddFile("/Photos/b.jpg", 10, "H1");
        fake.AddFile("/Locked/a.jpg", 10, "H1");
        fake.Override = [&c](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            // Both the call and the folder must match, so /Photos is served as usual in every
            // case.
            if (ARequest.Path == QLatin1String(c.Call) && ARequest.Json().value("path").toString() == "/Locked")
                return c.Answer;
            return std::nullopt;
        };
        const TRunnerResult run = RunScanRunner("dropbox", fake.Base(), {"Dropbox/Photos", "Dropbox/Locked"});
        if (c.Reason[0] == 0) {
            EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
            EXPECT_TRUE(run.Err.contains("not scanned: Dropbox/Locked")) << run.Err.constData();
            // The group from /Photos is complete without the missing folder. The file in /Locked
            // has the same size and hash and would be a third line if it had been read.
            EXPECT_EQ(run.Out, "Dropbox/Photos/a.jpg\nDropbox/Photos/b.jpg\n");
            continue;
        }
        EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
        EXPECT_TRUE(run.Err.contains("scan_runner: the scan failed: Dropbox: ")) << run.Err.constData();
        EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.constData();
        // The two equal files in /Photos are not printed either: one refused folder withholds the
        // whole result.
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    }
}
