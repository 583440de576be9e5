#pragma once

// What the mail scanner tests share: the log, a fake mail application behind
// the script runner, small SQLite fixture databases, and whole scans through
// the engine.

#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "TestLog.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.ScriptRunner.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMap>

#include <sqlite3.h>

#include <memory>
#include <mutex>

namespace mail_test {

inline void StartLog() { korvane::test::StartTestLog(); }
inline QString LogText() { return korvane::test::TestLogText(); }

// The mail application as the scripts see it: every script is recorded byte
// for byte; a script with a set answer succeeds with it, any other fails.
struct TFakeMailApp
{
    std::mutex Lock;
    QStringList Scripts;
    QMap<QString, QString> Answers;

    QStringList Seen()
    {
        std::lock_guard lock(Lock);
        return Scripts;
    }
    void Clear()
    {
        std::lock_guard lock(Lock);
        Scripts.clear();
    }
};

class TFakeMailRunner final : public IScriptRunner
{
public:
    explicit TFakeMailRunner(std::shared_ptr<TFakeMailApp> AApp) : FApp(std::move(AApp)) {}
    bool Execute(const QString& Source, QString& Output) override
    {
        std::lock_guard lock(FApp->Lock);
        FApp->Scripts << Source;
        const auto it = FApp->Answers.constFind(Source);
        if (it == FApp->Answers.cend()) {
            Output = QStringLiteral("execution error: not understood (-1708)");
            return false;
        }
        Output = it.value();
        return true;
    }

private:
    std::shared_ptr<TFakeMailApp> FApp;
};

// A fixture database written with the ordinary C API; the scanners only ever
// open it read-only.
class TFixtureDb
{
public:
    explicit TFixtureDb(const QString& APath)
    {
        QFile::remove(APath);
        EXPECT_EQ(sqlite3_open(QFile::encodeName(APath).constData(), &FDb), SQLITE_OK);
    }
    ~TFixtureDb() { sqlite3_close(FDb); }
    void Exec(const QString& ASql)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(FDb, ASql.toUtf8().constData(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << ASql.toStdString();
        sqlite3_free(error);
    }
    // Runs ASql with the values bound in order (text, or a number when it is one).
    void Run(const char* ASql, const QVariantList& AValues)
    {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(FDb, ASql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(FDb);
        for (int i = 0; i < AValues.size(); ++i) {
            const QVariant& value = AValues[i];
            if (value.isNull())
                sqlite3_bind_null(stmt, i + 1);
            else if (value.typeId() == QMetaType::QString) {
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text(stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            } else
                sqlite3_bind_int64(stmt, i + 1, value.toLongLong());
        }
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(FDb);
        sqlite3_finalize(stmt);
    }

private:
    sqlite3* FDb = nullptr;
};

inline QByteArray FileSha256(const QString& APath)
{
    return QCryptographicHash::hash(korvane::test::ReadFile(APath), QCryptographicHash::Sha256).toHex();
}

// A plain text message.
inline QByteArray TextMessage(const QByteArray& ASubject, const QByteArray& ABody)
{
    return "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + ASubject
           + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + ABody + "\r\n";
}

// A multipart message with an HTML part and one attachment per (name, bytes).
inline QByteArray MultipartMessage(const QByteArray& AHtml, const QList<QPair<QByteArray, QByteArray>>& AFiles)
{
    QByteArray data = "From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"XX-B\"\r\n\r\n"
                      "--XX-B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                      + AHtml + "\r\n";
    for (const auto& [name, bytes] : AFiles)
        data += "--XX-B\r\nContent-Type: application/octet-stream; name=\"" + name
                + "\"\r\nContent-Disposition: attachment; filename=\"" + name
                + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
    return data + "--XX-B--\r\n";
}

// The engine with the mode registered and no pause between phases.
inline void PrepareEngine(TComparisonMode AMode, TScannerClass AClass)
{
    ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    ScanEngine().Registry().AddScanner(AMode, std::move(AClass));
    ScanEngine().SetScanMode(AMode);
}

inline void RunScan(const QStringList& AFolders)
{
    TScanEngine& engine = ScanEngine();
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*");
    config.IncludePaths = AFolders;
    engine.InitializeScan(config);
    engine.StartScan(AppSettings(), false);
    ASSERT_TRUE(engine.IsScanThreadRunning());
    WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
    EXPECT_FALSE(engine.LastScanFailed());
    EXPECT_EQ(engine.Status(), ssFinished);
}

// The groups as sorted lists of entry identifiers, sorted.
inline std::vector<QStringList> GroupIds()
{
    std::vector<QStringList> groups;
    for (const auto& group : ScanEngine().GroupList()) {
        QStringList ids;
        for (const TFileInfo* item : group->Files())
            ids << item->UUID();
        ids.sort();
        groups.push_back(ids);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

// AScanner, when given, is prepared for a scan with the options, as the
// engine prepares the scanner it runs.
inline void SetEmailOptions(const std::vector<TEmailFlag>& AFlags, TScanner* AScanner = nullptr)
{
    TScanSettings settings = AppSettings().ScanSettings();
    TEmailScanInfo info;
    for (const TEmailFlag flag : AFlags)
        info.FFlags.Set(flag, true);
    settings.SetEmailScanInfo(info);
    AppSettings().SetScanSettings(settings);
    if (AScanner)
        AScanner->Prepare(MakeScanRequest(AppSettings(), {}, cmOutlook));
}

} // namespace mail_test
