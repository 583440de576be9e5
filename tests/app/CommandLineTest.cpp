/*
 * Checks how program arguments become switches, file parameters and a scan file.
 * AnalyzeCommandLine takes the working folder and a path probe as arguments, so its table runs on
 * FakeProbe without touching the disk. The later tests use the process-wide path:
 * SetCommandLineArguments stores the arguments, CollectFileParams keeps those that exist, and
 * GetFileParams hands them out. They depend on the current directory, and the last one also on the
 * saved settings.
 */
#include "TestEnvironment.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMap>

using namespace korvane::test;

namespace {

// A file system of a few names below /work, for the pure analysis.
TPathKind FakeProbe(const QString& Path)
{
    // Lookups are exact and case-sensitive, and a name not listed counts as nonexistent. The probe
    // therefore has to be given the full, cleaned path: "photos" or "/work/photos/" would not be
    // found.
    static const QMap<QString, TPathKind> kTree = {
        {"/work/photos", TPathKind::pkFolder},
        {"/work/music", TPathKind::pkFolder},
        {"/work/a.qvlscan", TPathKind::pkFile},
        {"/work/b.QVLSCAN", TPathKind::pkFile},
        {"/work/folder.qvlscan", TPathKind::pkFolder},
        {"/work/notes.txt", TPathKind::pkFile},
        {"/work/notes.qvlscan.txt", TPathKind::pkFile},
        {"/abs/x.qvlscan", TPathKind::pkFile},
        {"/abs/dir", TPathKind::pkFolder},
    };
    return kTree.value(Path, TPathKind::pkNone);
}

struct TCase
{
    // Printed when a check fails, since all cases share the same lines of test code.
    const char* Name;
    QStringList Args;
    // This field and the two after it are the expected results.
    bool Monitor;
    QStringList FileParams;
    QString ScanFile;
};

} // namespace

TEST(CommandLine, AnalysisTable)
{
    // An argument with a leading dash is a switch and is never taken as a path. Anything else is
    // resolved against /work, cleaned and then probed: "photos/../a.qvlscan" becomes
    // "/work/a.qvlscan". The first existing file ending in .qvlscan, in either case, becomes the
    // scan file and also stays in the file parameters. A folder with such a name does not count.
    const TCase cases[] = {
        {"no arguments", {}, false, {}, ""},
        {"-DDP selects monitor mode", {"-DDP"}, true, {}, ""},
        {"a longer switch counts by prefix", {"-ddpx"}, true, {}, ""},
        {"a shorter switch does not", {"-dd"}, false, {}, ""},
        {"ddp without a dash names nothing", {"ddp"}, false, {}, ""},
        {"an empty argument is nothing", {""}, false, {}, ""},
        {"a lone dash is a switch without a name", {"-"}, false, {}, ""},
        {"/ddp is an absolute path, not the switch", {"/ddp"}, false, {}, ""},
        {"two folders stay in order", {"photos", "music"}, false, {"/work/photos", "/work/music"}, ""},
        {"nonexistent paths are dropped", {"photos", "missing", "music"}, false,
         {"/work/photos", "/work/music"}, ""},
        {"a relative scan file", {"a.qvlscan"}, false, {"/work/a.qvlscan"}, "/work/a.qvlscan"},
        {"a folder before an upper-case scan file", {"photos", "b.QVLSCAN"}, false,
         {"/work/photos", "/work/b.QVLSCAN"}, "/work/b.QVLSCAN"},
        {"the first scan file wins", {"b.QVLSCAN", "a.qvlscan"}, false,
         {"/work/b.QVLSCAN", "/work/a.qvlscan"}, "/work/b.QVLSCAN"},
        {"a folder named like a scan file is a folder", {"folder.qvlscan"}, false, {"/work/folder.qvlscan"}, ""},
        {"a missing scan file is dropped", {"gone.qvlscan"}, false, {}, ""},
        {"a name that only holds .qvlscan is no scan file", {"notes.qvlscan.txt", "photos"}, false,
         {"/work/notes.qvlscan.txt", "/work/photos"}, ""},
        {"the scan file after it is", {"notes.qvlscan.txt", "a.qvlscan"}, false,
         {"/work/notes.qvlscan.txt", "/work/a.qvlscan"}, "/work/a.qvlscan"},
        {"the resolved path decides", {"photos/../a.qvlscan"}, false, {"/work/a.qvlscan"}, "/work/a.qvlscan"},
        {"absolute paths are files and folders on Linux", {"/abs/dir", "/abs/x.qvlscan"}, false,
         {"/abs/dir", "/abs/x.qvlscan"}, "/abs/x.qvlscan"},
        {"paths are cleaned", {"./photos/../music/"}, false, {"/work/music"}, ""},
        {"switches and files mixed", {"-ddp", "photos", "-other"}, true, {"/work/photos"}, ""},
    };
    for (const TCase& c : cases) {
        const TCommandLineInfo info = AnalyzeCommandLine(c.Args, "/work", FakeProbe);
        EXPECT_EQ(info.Monitor, c.Monitor) << c.Name;
        EXPECT_EQ(info.FileParams, c.FileParams) << c.Name;
        EXPECT_EQ(info.ScanFile, c.ScanFile) << c.Name;
    }
}

TEST(CommandLine, SwitchTestIsByCaseInsensitivePrefixOfTheName)
{
    // The argument has to begin with the switch name, not the other way round: "-ddpx" selects
    // ddp, "-d" does not. Every argument is looked at, so an empty one in front does not end the
    // search.
    struct TSwitchCase
    {
        QStringList Args;
        QString Switch;
        bool Present;
    };
    const TSwitchCase cases[] = {
        {{"-DDP"}, "ddp", true},       {{"-ddpx"}, "ddp", true},   {{"-Ddp", "x"}, "DDP", true},
        {{"/ddp"}, "ddp", false},      {{"ddp"}, "ddp", false},    {{"-d"}, "ddp", false},
        {{"", "-ddp"}, "ddp", true},   {{"x", "-y"}, "ddp", false}, {{}, "ddp", false},
    };
    for (const TSwitchCase& c : cases)
        EXPECT_EQ(CmdLineSwitchPresent(c.Args, c.Switch), c.Present) << c.Args.join(' ').toStdString();
}

TEST(CommandLine, FileParamsAreCollectedFromTheProgramsArguments)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("one");
    QDir(root).mkpath("two");
    WriteFile(root + "/scan.qvlscan", "x");
    // Relative arguments are resolved against the current directory, so it must be set before the
    // parameters are collected.
    ASSERT_TRUE(QDir::setCurrent(root));

    SetCommandLineArguments({"one", "-ddp", "nothing", "two"});
    EXPECT_TRUE(CmdLineSwitchPresent("ddp"));
    ASSERT_TRUE(CollectFileParams());
    // "nothing" is missing on disk and "-ddp" is a switch, so neither appears. Passing false
    // leaves the list in place, which is why the next call still finds both folders.
    EXPECT_EQ(GetFileParams(false), QStringList({root + "/one", root + "/two"}));
    EXPECT_EQ(GetFileParams(true), QStringList({root + "/one", root + "/two"}));
    EXPECT_TRUE(GetFileParams(false).isEmpty()) << "taking with Clear empties the list";

    // With no argument naming an existing path, the result is false.
    SetCommandLineArguments({"nothing"});
    EXPECT_FALSE(CollectFileParams());

    SetCommandLineArguments({"scan.qvlscan"});
    ASSERT_TRUE(CollectFileParams());
    ClearFileParams();
    EXPECT_TRUE(GetFileParams(false).isEmpty());
}

TEST(CommandLine, FileParamsResetTheRememberedScanModeWhenTheSettingsLoad)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("one");
    ASSERT_TRUE(QDir::setCurrent(root));
    TAppSettings& settings = AppSettings();
    // Saved first, so that both loads below start from the same stored mode.
    settings.SetScanMode(cmBBB);
    settings.SaveSettings();

    // Without parameters the stored mode survives loading. This shows that the change in the
    // second half comes from the folder argument and not from the load itself.
    SetCommandLineArguments({});
    CollectFileParams();
    settings.LoadSettings();
    EXPECT_EQ(settings.ScanMode(), cmBBB);

    // The parameters have to be collected before LoadSettings, which is where their presence
    // replaces the stored mode.
    SetCommandLineArguments({"one"});
    CollectFileParams();
    settings.LoadSettings();
    EXPECT_EQ(settings.ScanMode(), cmSHA256) << "folders on the command line are compared by content";
}
