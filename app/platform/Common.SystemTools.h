#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QFile;

// ---- Running system tools ----------------------------------------------------

struct TProcessLimits
{
    int TimeoutMs = 60'000;                   // the tool is killed after this long
    qint64 MaxOutputBytes = 16 * 1024 * 1024; // and when it writes more than this
};

enum class TProcessOutcome { poFinished, poFailedToStart, poTimedOut, poOutputTooLarge };

struct TProcessResult
{
    TProcessOutcome Outcome = TProcessOutcome::poFailedToStart;
    QByteArray Output;  // standard output; empty unless Outcome is poFinished
};

// Runs the program at ToolPath with Arguments, each reaching it as one argument
// (no shell). Standard input is closed, standard error discarded, the exit
// status not examined. A tool that runs too long or writes too much is killed.
TProcessResult RunProcessEx(const QString& ToolPath, const QStringList& Arguments,
                            const TProcessLimits& Limits = {});

// Standard output of RunProcessEx decoded as UTF-8; the empty text on any failure.
QString RunProcess(const QString& ToolPath, const QStringList& Arguments, const TProcessLimits& Limits = {});

// ---- Opening documents and addresses -----------------------------------------

// Hands one argument (an absolute path or an encoded address) to the desktop's
// opener; true when it was started. Injectable so tests never start a browser.
using TDocumentLauncher = std::function<bool(const QString& Argument)>;

// What an opener said in the end: opened when it ended with status 0. A
// failure is either that nothing took the item or, with xdg-open's status for
// "the action failed" (4), that the program it started for the item ended
// with an error (without a desktop xdg-open runs that program in its own
// place, and its answer comes when the program ends, however late). Reads as
// a yes-or-no (opened); a yes-or-no reads as opened or nothing taking it.
struct TOpenerAnswer
{
    bool Opened = false;
    bool ProgramFailed = false;

    TOpenerAnswer(bool AOpened = false) : Opened(AOpened) {}
    static TOpenerAnswer FromExitStatus(int AStatus);
    operator bool() const { return Opened; }
};

// Heard once, on the main thread.
using TOpenerVerdict = std::function<void(TOpenerAnswer Answer)>;

// Starts Program with Argument (no shell, standard input closed, a session of
// its own) and answers at once whether it started: nobody waits for it. Once
// started, Verdict hears its exit status whenever it ends, however late: an
// opener without a desktop environment runs the program it chose in its own
// place until that ends. A thread of its own waits for it and reaps it; when
// something else reaps it first, its status is not known and it counts as
// opened.
bool RunSystemOpener(const QString& Program, const QString& Argument, TOpenerVerdict Verdict);

// xdg-open from the PATH with Argument: answers whether it started, and when
// it did, Verdict hears its verdict later (never at once). Every failure is
// logged.
bool OpenWithSystemOpener(const QString& Argument, TOpenerVerdict Verdict);

// The launcher of OpenDocument and of the update: answers whether xdg-open
// started. A failure it reports later is told to the user (the desktop notice
// of Common.PlatformUtils), naming Argument: that no program answered, or
// that the program that opened it ended with an error.
bool LaunchWithSystemOpener(const QString& Argument);

// Opens an absolute path or a file: address with its default application, or
// an http, https or mailto address in its handler. Anything else (an empty or
// relative item, another scheme, a file: address on another host) is refused.
// Answers whether the opener was started.
bool OpenDocument(const QString& Item, const TDocumentLauncher& Launcher = LaunchWithSystemOpener);

// The Music application does not exist on Linux.
bool IsMusicAppAvailable();

// ---- Installing an update ----------------------------------------------------

enum class TUpdateVerdict {
    uvVerified,
    uvNoPublicKey,     // no publisher key is set: nothing is ever installed
    uvBadPublicKey,    // the key is not base64 of a raw 32-byte Ed25519 key
    uvMissingPackage,
    uvSizeMismatch,    // an expected size of 0 never matches
    uvNoSignature,     // no readable "<package>.sig" of 64 raw bytes or their base64
    uvBadSignature,
};

// Why a package was refused, for the log.
QString UpdateVerdictText(TUpdateVerdict Verdict);

// Checks the downloaded package: its size must equal ExpectedSize and its
// detached Ed25519 signature (PackagePath + ".sig") must verify against the
// publisher's key, PublicKeyBase64 (base64 of the raw 32-byte key).
TUpdateVerdict VerifyUpdatePackage(const QString& PackagePath, qint64 ExpectedSize, const QString& PublicKeyBase64);

// The same check of a package still open as Package (a download not yet in
// place) against the signature file's content Signature.
TUpdateVerdict VerifyUpdateContent(QFile& Package, qint64 ExpectedSize, const QByteArray& Signature,
                                   const QString& PublicKeyBase64);

// uvVerified when PublicKeyBase64 is a usable publisher key, else why not.
TUpdateVerdict CheckPublisherKey(const QString& PublicKeyBase64);

struct TUpdateInstallOptions
{
    qint64 ExpectedSize = 0;
    QString PublicKeyBase64;                               // the publisher key setting
    TDocumentLauncher Launcher = LaunchWithSystemOpener;   // the system's installer
    std::function<void()> Quit;                            // ends the process; default: exit code 0 at once
};

// Opens the downloaded package with the system's installer, only once
// VerifyUpdatePackage accepts it, and then ends the process so the installer
// can replace the program. A failure is logged as "Failed to run application
// update: " with the path and the reason, answers false with the reason in
// AFailure (when given) and leaves the running application working. Answers
// true only when Options.Quit returns.
bool InstallUpdateFromDiskImage(const QString& PackagePath, const TUpdateInstallOptions& Options,
                                QString* AFailure = nullptr);
