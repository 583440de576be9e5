/*
 * Runs outside programs and checks update packages. Tools whose output is wanted run under a time
 * and size limit while the caller waits; the system opener is spawned detached, and a background
 * thread waits for its exit status and queues the verdict. Documents and addresses are first
 * reduced to an absolute path or an allowed kind of URL before a launcher sees them. An update is
 * started only after its size and Ed25519 signature have been checked against the publisher key.
 * Failures are reported through return values and the log rather than by exceptions.
 */
#include "Common.SystemTools.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- RunProcess ----

int RemainingMs(const QDeadlineTimer& Deadline)
{
    // An expired deadline gives 0 and one without end gives -1, which QProcess takes as waiting
    // without limit. The upper bound keeps a very long rest from overflowing int.
    return int(std::clamp<qint64>(Deadline.remainingTime(), -1, INT_MAX));
}

// Kills the tool and then waits up to five seconds for it to be reaped, since destroying a
// QProcess that is still running would have to deal with it there.
void Stop(QProcess& Process)
{
    Process.kill();
    Process.waitForFinished(5000);
}

// ---- The system opener ----

// posix_spawn with standard input on /dev/null, the signal mask and the
// dispositions the child needs cleared, and a session of its own, so that
// closing Korvane never ends what it opened.
std::optional<pid_t> SpawnDetachedFromInput(const char* Program, char* const Argv[])
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so a program opened from here would inherit that
    // unless they are set back to their defaults.
    for (const int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno. The attributes and
    // file actions are only needed during the call and are freed whatever the outcome.
    const int error = posix_spawn(&pid, Program, &actions, &attributes, Argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::nullopt;
    return pid;
}

// ---- OpenDocument ----

// What the opener gets for Item, or nothing when Item is not a local file or an
// address of an allowed kind. The argument never begins with "-", so the
// opener cannot read it as an option.
std::optional<QString> OpenerArgument(const QString& Item)
{
    if (Item.isEmpty())
        return std::nullopt;
    // Taken as a path before any URL parsing, so "%", "#" and "?" in a file name keep their
    // literal meaning.
    if (Item.startsWith(u'/'))
        return Item;

    QUrl url(Item, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"file") {
        if (url.host().compare(u"localhost", Qt::CaseInsensitive) == 0)
            url.setHost(QString());
        else if (!url.host().isEmpty())
            return std::nullopt;  // a share on another machine
        const QString local = url.toLocalFile();
        if (!local.startsWith(u'/') || local.startsWith(u"//"))
            return std::nullopt;
        return local;
    }
    if (scheme == u"http" || scheme == u"https") {
        if (url.host().isEmpty())
            return std::nullopt;
        // Fully encoded, so spaces and non-ASCII characters reach the opener as percent escapes.
        return url.toString(QUrl::FullyEncoded);
    }
    if (scheme == u"mailto") {
        if (url.path().isEmpty())
            return std::nullopt;
        return url.toString(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

// ---- Update signature ----

constexpr qsizetype Ed25519KeySize = 32;
constexpr qsizetype Ed25519SignatureSize = 64;
// In bytes. Far more than the 88 characters that 64 bytes take in base64, which leaves room for
// surrounding white space while bounding what is read.
constexpr qint64 MaxSignatureFileSize = 4096;

// These deleters let the OpenSSL objects be released on each return path; both free functions
// accept null.
struct TPKeyFree { void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); } };
struct TMdCtxFree { void operator()(EVP_MD_CTX* Ctx) const { EVP_MD_CTX_free(Ctx); } };
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyFree>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

// Decodes Text only when it yields exactly Size bytes. White space around the text is dropped, but
// a character inside it that is not base64 refuses the whole text instead of being skipped.
std::optional<QByteArray> DecodeBase64Exact(const QByteArray& Text, qsizetype Size)
{
    auto decoded = QByteArray::fromBase64Encoding(Text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != Size)
        return std::nullopt;
    return decoded.decoded;
}

// Null when the text is not base64 of 32 bytes or OpenSSL refuses the key. Characters outside
// Latin-1 turn into "?", which is not base64, so they are refused as well.
TPKey PublisherKey(const QString& PublicKeyBase64)
{
    const auto raw = DecodeBase64Exact(PublicKeyBase64.toLatin1(), Ed25519KeySize);
    if (!raw)
        return nullptr;
    TPKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(raw->constData()), size_t(raw->size())));
    // OpenSSL keeps errors in a queue per thread; clearing it stops a refused key from showing up
    // as the error of a later, unrelated call.
    ERR_clear_error();
    return key;
}

// The detached signature: 64 raw bytes, or their base64 text.
std::optional<QByteArray> ParseSignature(const QByteArray& Content)
{
    // The length alone tells the two forms apart: base64 of 64 bytes has 88 characters, or 86
    // without padding, so it is never mistaken for a raw signature.
    if (Content.size() == Ed25519SignatureSize)
        return Content;
    if (Content.size() > MaxSignatureFileSize)
        return std::nullopt;
    return DecodeBase64Exact(Content, Ed25519SignatureSize);
}

std::optional<QByteArray> ReadSignature(const QString& SignaturePath)
{
    TContentHandle file(SignaturePath);
    // An unopened file and a failed read both end as no signature, which VerifyOpenPackage reports
    // as uvNoSignature.
    const auto read = file.IsOpen() ? file.ReadAll(MaxSignatureFileSize) : std::nullopt;
    if (!read)
        return std::nullopt;
    return ParseSignature(*read);
}

bool VerifyEd25519(EVP_PKEY* Key, const QByteArray& Signature, const uchar* Data, qint64 Size)
{
    TMdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes the message itself; for the same reason OpenSSL
    // offers only the one-call verification here, not piecewise updates. Only a result of 1
    // counts, as errors can be negative.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, Key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(Signature.constData()),
                            size_t(Signature.size()), Data, size_t(Size)) == 1;
    ERR_clear_error();  // a refused signature leaves entries in this thread's queue
    return ok;
}

[[noreturn]] void QuitAtOnce()
{
    // _Exit runs no destructors or exit handlers and need not flush C streams, so they are flushed
    // by hand first.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

// ---- Running system tools ----

TProcessResult RunProcessEx(const QString& ToolPath, const QStringList& Arguments, const TProcessLimits& Limits)
{
    TProcessResult result;
    try {
        QProcess process;
        process.setProgram(ToolPath);
        process.setArguments(Arguments);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardInputFile(QProcess::nullDevice());   // a tool that reads input sees its end at once
        process.setStandardErrorFile(QProcess::nullDevice());   // an unread pipe would stall a chatty tool
        // The clock starts before the tool does, so the time spent on starting counts towards the
        // limit.
        const QDeadlineTimer deadline(Limits.TimeoutMs);
        process.start(QIODevice::ReadOnly);
        // Waits without a limit of its own until the start has either succeeded or failed.
        if (!process.waitForStarted(-1)) {
            result.Outcome = TProcessOutcome::poFailedToStart;
            return result;
        }

        QByteArray output;
        // Moves what has arrived into output and tells whether the total still fits. The limit
        // itself is allowed: with a limit of 10, ten bytes pass and eleven do not.
        const auto drain = [&] {
            output += process.readAllStandardOutput();
            return output.size() <= Limits.MaxOutputBytes;
        };
        // Reading as the output arrives keeps the pipe from filling up and blocking the tool. Each
        // wait gets only what is left of the one deadline, so a tool that writes in small pieces
        // does not earn a fresh time-out each time.
        for (;;) {
            if (process.waitForReadyRead(RemainingMs(deadline))) {
                if (!drain()) {
                    Stop(process);
                    result.Outcome = TProcessOutcome::poOutputTooLarge;
                    return result;
                }
                continue;
            }
            // No more output: the tool ended, closed its output, or ran out of time.
            if (process.state() != QProcess::NotRunning && !process.waitForFinished(RemainingMs(deadline))) {
                Stop(process);
                result.Outcome = TProcessOutcome::poTimedOut;
                return result;
            }
            break;
        }
        // Collects bytes that came in while waiting for the end, which the loop has not yet
        // counted. The tool has ended by now, so there is nothing to stop.
        if (!drain()) {
            result.Outcome = TProcessOutcome::poOutputTooLarge;
            return result;
        }
        // Finished means only that the tool ended within its limits; its exit code is not looked
        // at here. Output is filled in this case alone, so partial output of a stopped tool is
        // never handed on.
        result.Outcome = TProcessOutcome::poFinished;
        result.Output = std::move(output);
    } catch (...) {
        // Starts again from a default result, so nothing set before the exception remains.
        result = TProcessResult{};
    }
    return result;
}

QString RunProcess(const QString& ToolPath, const QStringList& Arguments, const TProcessLimits& Limits)
{
    // A tool that failed, was stopped or printed nothing all give the empty text; use RunProcessEx
    // where the difference matters.
    const TProcessResult result = RunProcessEx(ToolPath, Arguments, Limits);
    return result.Outcome == TProcessOutcome::poFinished ? QString::fromUtf8(result.Output) : QString();
}

// ---- Opening documents and addresses ----

TOpenerAnswer TOpenerAnswer::FromExitStatus(int AStatus)
{
    // Status 0 counts as opened. Status 4 gives a negative answer with ProgramFailed set, and
    // another status such as 3 gives a negative answer without it.
    TOpenerAnswer answer(AStatus == 0);
    answer.ProgramFailed = AStatus == 4;
    return answer;
}

// True means only that the opener was started; whether it opened anything arrives later through
// Verdict. On false, Verdict is never called.
bool RunSystemOpener(const QString& Program, const QString& Argument, TOpenerVerdict Verdict)
{
    // Local copies, because argv needs writable, null-terminated buffers that stay alive until the
    // spawn has returned.
    QByteArray program = QFile::encodeName(Program);
    QByteArray argument = QFile::encodeName(Argument);
    char* argv[] = {program.data(), argument.data(), nullptr};
    const std::optional<pid_t> pid = SpawnDetachedFromInput(program.constData(), argv);
    if (!pid)
        return false;

    // Under load xdg-open takes many seconds to give up, and an opener
    // without a desktop answers only when the program it ran ends: the
    // verdict is the exit status, however late, and the window never waits.
    const auto watch = [child = *pid, verdict = std::move(Verdict)] {
        int status = 0;
        pid_t done = -1;
        // A signal handled by this thread can interrupt the wait with EINTR, which says nothing
        // about the child, so the wait is repeated.
        while ((done = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        // Reaped elsewhere: no status to go by. Ended by a signal: no
        // program's verdict either.
        const TOpenerAnswer answer = done != child ? TOpenerAnswer(true)
                                     : WIFEXITED(status) ? TOpenerAnswer::FromExitStatus(WEXITSTATUS(status))
                                                         : TOpenerAnswer(false);
        // Once the application object is gone there is no one left to tell.
        if (verdict && QCoreApplication::instance() != nullptr)
            Queue([verdict, answer] { verdict(answer); });
    };
    try {
        // The lambda is copied into the thread and owns all it uses, so it can outlive this call.
        std::thread(watch).detach();
    } catch (const std::exception& e) {
        // No thread to spare: the ended opener stays a zombie until Korvane
        // ends, and counts as having opened.
        AppLog().WriteLogException(QStringLiteral("Failed to wait for the system opener"), e);
    }
    return true;
}

bool OpenWithSystemOpener(const QString& Argument, TOpenerVerdict Verdict)
{
    // Holds its own copy of Argument, since the verdict below calls it long after this function
    // has returned.
    const auto failed = [Argument](const QString& AReason) {
        AppLog().WriteLog(QStringLiteral("Failed to open ") + Argument + QStringLiteral(": ") + AReason,
                          TLogLevel::Errors);
    };
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        failed(QStringLiteral("xdg-open is not installed"));
        return false;
    }
    const bool started = RunSystemOpener(opener, Argument, [failed, Verdict](TOpenerAnswer AAnswer) {
        if (AAnswer.ProgramFailed)
            failed(QStringLiteral("the program the system opener started for it ended with an error"));
        else if (!AAnswer)
            failed(QStringLiteral("the system opener found no program for it"));
        if (Verdict)
            Verdict(AAnswer);
    });
    // A start failure is logged here and reported through the return value only, so the caller
    // must react to false as well as to the verdict.
    if (!started)
        failed(QStringLiteral("the system opener could not be started"));
    return started;
}

bool LaunchWithSystemOpener(const QString& Argument)
{
    // Its caller has long had its answer when the opener gives up: the user
    // is told here.
    return OpenWithSystemOpener(Argument, [Argument](TOpenerAnswer AAnswer) {
        if (!AAnswer)
            TellDesktopFailure(OpenerFailureText(AAnswer, Argument));
    });
}

bool OpenDocument(const QString& Item, const TDocumentLauncher& Launcher)
{
    return Guarded("Failed to open document", [&] {
        const auto argument = OpenerArgument(Item);
        if (!argument) {
            // An empty item fails silently; other refused items leave a warning that does not
            // contain the item itself.
            if (!Item.isEmpty())
                AppLog().WriteLog(QStringLiteral("Failed to open document: not a local file or a web or mail address"),
                                  TLogLevel::Warnings);
            return false;
        }
        // An empty Launcher counts as a failure instead of raising. The launcher receives the
        // checked form of the item, not the text as given.
        return Launcher && Launcher(*argument);
    }, TOtherThrow::LoggedPlain);
}

bool IsMusicAppAvailable()
{
    return false;
}

// ---- Installing an update ----

QString UpdateVerdictText(TUpdateVerdict Verdict)
{
    // Without a default branch, compilers can warn when a new verdict has no text. A value outside
    // the enumeration falls through to the empty text.
    switch (Verdict) {
    case TUpdateVerdict::uvVerified: return QStringLiteral("verified");
    case TUpdateVerdict::uvNoPublicKey: return QStringLiteral("no publisher key is set");
    case TUpdateVerdict::uvBadPublicKey: return QStringLiteral("the publisher key is not a valid Ed25519 key");
    case TUpdateVerdict::uvMissingPackage: return QStringLiteral("the package cannot be read");
    case TUpdateVerdict::uvSizeMismatch: return QStringLiteral("the package does not have the expected size");
    case TUpdateVerdict::uvNoSignature: return QStringLiteral("the package has no readable signature");
    case TUpdateVerdict::uvBadSignature: return QStringLiteral("the package signature does not verify");
    }
    return {};
}

namespace {

// uvVerified here says only that Key now holds a usable key; nothing has been checked with it yet.
// With another verdict Key is null, provided it came in null.
TUpdateVerdict KeyVerdict(const QString& PublicKeyBase64, TPKey& Key)
{
    if (PublicKeyBase64.trimmed().isEmpty())
        return TUpdateVerdict::uvNoPublicKey;
    Key = PublisherKey(PublicKeyBase64);
    return Key ? TUpdateVerdict::uvVerified : TUpdateVerdict::uvBadPublicKey;
}

// The size, then the signature that TakeSignature gives, over the bytes of
// the open Package.
TUpdateVerdict VerifyOpenPackage(EVP_PKEY* Key, QFile& Package, qint64 ExpectedSize,
                                 const std::function<std::optional<QByteArray>()>& TakeSignature)
{
    const qint64 size = Package.size();
    // An expected size of zero or less is refused even when it equals the real size, so an empty
    // package never gets as far as the mapping.
    if (ExpectedSize <= 0 || size != ExpectedSize)
        return TUpdateVerdict::uvSizeMismatch;
    // Fetched only once the size fits, so a package of the wrong size does not cause its signature
    // file to be read.
    const auto signature = TakeSignature();
    if (!signature)
        return TUpdateVerdict::uvNoSignature;

    // The bytes checked are those of this open file, mapped or read whole
    // (Ed25519 signs the message as one piece).
    if (uchar* mapped = Package.map(0, size)) {
        // The mapping must last until the check is done and is released before the verdict is
        // returned.
        const bool ok = VerifyEd25519(Key, *signature, mapped, size);
        Package.unmap(mapped);
        return ok ? TUpdateVerdict::uvVerified : TUpdateVerdict::uvBadSignature;
    }
    // Reached when the file cannot be mapped. The caller may have left the position anywhere, and
    // the signature covers the file from its first byte.
    if (!Package.seek(0))
        return TUpdateVerdict::uvMissingPackage;
    const QByteArray content = Package.read(size);
    // A short read, as from a file that shrank after its size was taken, is reported as an
    // unreadable package and not as a bad signature.
    if (content.size() != size)
        return TUpdateVerdict::uvMissingPackage;
    return VerifyEd25519(Key, *signature, reinterpret_cast<const uchar*>(content.constData()), size)
        ? TUpdateVerdict::uvVerified : TUpdateVerdict::uvBadSignature;
}

} // namespace

// Lets a key be tested without a package; the parsed key is dropped again on return.
TUpdateVerdict CheckPublisherKey(const QString& PublicKeyBase64)
{
    TPKey key;
    return KeyVerdict(PublicKeyBase64, key);
}

TUpdateVerdict VerifyUpdatePackage(const QString& PackagePath, qint64 ExpectedSize, const QString& PublicKeyBase64)
{
    TPKey key;
    // The key comes first, so a missing or malformed one is reported without touching the package.
    if (const TUpdateVerdict verdict = KeyVerdict(PublicKeyBase64, key); verdict != TUpdateVerdict::uvVerified)
        return verdict;
    // Never a pipe or a device: the verdict must not wait on a writer.
    const TContentHandle opened(PackagePath);
    QFile package;
    if (!opened.IsOpen() || !opened.OpenQFile(package))
        return TUpdateVerdict::uvMissingPackage;
    // The signature lies beside the package with ".sig" added to the full name: "/tmp/app.bin"
    // goes with "/tmp/app.bin.sig".
    return VerifyOpenPackage(key.get(), package, ExpectedSize,
                             [&] { return ReadSignature(PackagePath + QStringLiteral(".sig")); });
}

// The same check for a package the caller has already opened and a signature already in memory.
// The file stays open and the caller's, but its read position may have moved.
TUpdateVerdict VerifyUpdateContent(QFile& Package, qint64 ExpectedSize, const QByteArray& Signature,
                                   const QString& PublicKeyBase64)
{
    TPKey key;
    if (const TUpdateVerdict verdict = KeyVerdict(PublicKeyBase64, key); verdict != TUpdateVerdict::uvVerified)
        return verdict;
    if (!Package.isOpen())
        return TUpdateVerdict::uvMissingPackage;
    return VerifyOpenPackage(key.get(), Package, ExpectedSize, [&] { return ParseSignature(Signature); });
}

bool InstallUpdateFromDiskImage(const QString& PackagePath, const TUpdateInstallOptions& Options, QString* AFailure)
{
    const QString failure = QStringLiteral("Failed to run application update: ") + PackagePath;
    // The one exit for failures: it logs the reason, copies it to AFailure when that is given, and
    // returns false. On success AFailure is left untouched.
    const auto fail = [&](const QString& AReason) {
        AppLog().WriteLogException(failure, AReason);
        if (AFailure)
            *AFailure = AReason;
        return false;
    };
    try {
        const TUpdateVerdict verdict = VerifyUpdatePackage(PackagePath, Options.ExpectedSize, Options.PublicKeyBase64);
        if (verdict != TUpdateVerdict::uvVerified)
            return fail(UpdateVerdictText(verdict));
        // Made absolute so that the launcher does not depend on the current folder; verification
        // above used the path as given.
        const QString absolutePath = QFileInfo(PackagePath).absoluteFilePath();
        if (!Options.Launcher || !Options.Launcher(absolutePath))
            return fail(QStringLiteral("the system installer could not be started"));
        // Comes before quitting, because QuitAtOnce ends the process without the clean-up that a
        // normal exit would run.
        AppLog().Commit();
        if (Options.Quit)
            Options.Quit();
        else
            QuitAtOnce();
        // Reached only when Options.Quit is set and returns; QuitAtOnce never comes back.
        return true;
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(QStringLiteral("unknown exception"));
    }
}
