// Headless folder synchronisation runner: runs the comparison and the copy
// of the "File/Folder synchronization" tool through the engine its window
// drives, the way the window does, so the tool can be tried and measured
// without a display.
//
//   sync_runner [--copy ltr|rtl|both] LEFT RIGHT
//
// It compares the two folders and prints one line per entry on standard
// output, the left panel's entries first, each in its panel's order:
//
//   L|R <TAB> state <TAB> path below the root (a folder's ends with "/")
//
// The state is SAME, or the entry's flags: DIFF, ALONE (the other side has
// nothing of its kind there), NEWER, OLDER, BIGGER, SMALLER, UNREADABLE (a
// folder that could not be listed), UNKNOWN (what stands opposite was left
// out or could not be read). In a path, "\" is written "\\", a tab "\t", a
// line break "\n" and any other control character "\xNN".
//
// --copy runs a command of the window's "Auto-synchronize..." menu: "Copy
// newest or missing files" from left to right (ltr), from right to left
// (rtl) or both ways (both), answering yes to the tool's questions, and then
// compares again, as the window does after a copy. Each entry not copied is
// printed with its reason on standard error, as are the question asked, what
// the comparison left out, and the counts.
//
// Exit codes: 0 all went well, 1 something was not copied (or the
// comparison was cut short), 2 the roots are refused or the command line is
// wrong.

#include "Common.AppLog.h"
#include "frFileSync.Engine.h"
#include "uAppSettings.h"
#include "uProductInfo.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void PrintUsage()
{
    std::fputs("usage: sync_runner [--copy ltr|rtl|both] LEFT RIGHT\n", stderr);
}

// One line per entry: names hold anything but "/" and NUL, so what would
// break the line or the columns is written escaped.
QString Escaped(const QString& AText)
{
    QString out;
    out.reserve(AText.size());
    for (const QChar c : AText) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString StateOf(const TFSObjectInformation& AEntry)
{
    QStringList flags;
    const std::pair<bool, const char*> table[] = {
        {AEntry.IsDiff, "DIFF"},       {AEntry.IsAlone, "ALONE"},         {AEntry.IsNewer, "NEWER"},
        {AEntry.IsOlder, "OLDER"},     {AEntry.IsBigger, "BIGGER"},       {AEntry.IsSmaller, "SMALLER"},
        {AEntry.IsUnreadable, "UNREADABLE"}, {AEntry.CounterpartUnknown, "UNKNOWN"},
    };
    for (const auto& [set, word] : table)
        if (set)
            flags << QLatin1String(word);
    return flags.isEmpty() ? QStringLiteral("SAME") : flags.join(QLatin1Char(' '));
}

void PrintEntries(const TFileSyncEngine& AEngine)
{
    for (const TWhichPanel panel : BothPanels)
        for (const TFSObject& entry : AEngine.Files(panel)) {
            QString path = Escaped(RelativeTo(entry->FileName, AEngine.Roots()[panel]));
            if (entry->IsDirectory)
                path += QLatin1Char('/');
            const QByteArray line = (QLatin1String(panel == pnLeft ? "L\t" : "R\t") + StateOf(*entry)
                                     + QLatin1Char('\t') + path + QLatin1Char('\n'))
                                        .toUtf8();
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        }
}

void Tell(const QString& AText)
{
    std::fprintf(stderr, "sync_runner: %s\n", AText.toLocal8Bit().constData());
}

// The comparison, as the window runs it and takes its answer, the entries
// printed (when APrint) with the states the comparison gave them, before
// the view of the top level marks the folders holding differences. 0, or
// the exit code.
int Compare(TFileSyncEngine& AEngine, bool APrint)
{
    const std::atomic<bool> cancel{false};
    std::optional<TComparisonResult> result = AEngine.Compare(cancel, nullptr);
    if (!result) {
        Tell(QStringLiteral("the comparison did not finish"));
        return 1;
    }
    if (const QString refusal = AEngine.TakeComparison(std::move(result)); !refusal.isEmpty()) {
        Tell(refusal);
        return 2;
    }
    if (APrint) {
        PrintEntries(AEngine);
        std::fflush(stdout);
    }
    AEngine.RefreshView();
    if (const QString summary = AEngine.Summary(); !summary.isEmpty())
        Tell(summary);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString copy;
    if (args.size() >= 2 && args[0] == QLatin1String("--copy")) {
        copy = args[1];
        args = args.mid(2);
    }
    if (args.size() != 2 || (!copy.isEmpty() && copy != QLatin1String("ltr") && copy != QLatin1String("rtl")
                             && copy != QLatin1String("both"))) {
        PrintUsage();
        return 2;
    }
    AppLog().Initialize(ProductName, QStringLiteral("qvl"), AppSettings().LogDirectory(),
                        AppSettings().LoggingMaxDays(), TLogLevel::Warnings);

    // The window's checks before it compares.
    const char* panels[] = {"Left panel", "Right panel"};
    for (const TWhichPanel panel : BothPanels)
        if (args[panel].trimmed().isEmpty() || !QFileInfo(args[panel].trimmed()).isDir()) {
            Tell(QStringLiteral("Please specify a valid path in %1").arg(QLatin1String(panels[panel])));
            return 2;
        }
    TFileSyncEngine engine;
    if (const QString conflict = engine.SetRoots(args[pnLeft], args[pnRight]); !conflict.isEmpty()) {
        Tell(conflict);
        return 2;
    }
    if (const int failed = Compare(engine, true))
        return failed;
    if (copy.isEmpty())
        return 0;

    const TCopyCommand command = copy == QLatin1String("both") ? engine.SyncBothCommand()
                                 : copy == QLatin1String("ltr") ? engine.SyncNewestCommand(pnLeft)
                                                                : engine.SyncNewestCommand(pnRight);
    if (!command.Question.isEmpty())
        Tell(command.Question + QStringLiteral(" Yes"));
    engine.Begin(command);
    const std::atomic<bool> cancel{false};
    const TCopyOutcome outcome = engine.Copy(command.Sources, cancel, nullptr);
    for (const QString& problem : outcome.Problems) {
        Tell(problem);
        AppLog().WriteLogException(QStringLiteral("FileSync"), problem);
    }
    Tell(QStringLiteral("Copied: %1 Problems: %2").arg(outcome.Copied).arg(outcome.Problems.size()));
    // The window compares again after every copy.
    const int again = Compare(engine, false);
    AppLog().Commit();
    return again != 0 ? again : outcome.Problems.isEmpty() ? 0 : 1;
}
