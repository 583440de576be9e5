/*
 * Turns the shared code's platform calls into calls on the Linux helpers, mostly as thin wrappers
 * that convert the path with ToPlatformPath and pass the work on. Most questions run inside
 * Quietly, where an exception becomes a fixed answer, while actions such as making a link or
 * starting a program run inside Guarded with a message naming what failed. Some state outlives a
 * call: the roots cached by TVolumeRoots, the inode flags reader installed by a TInodeFlagsScope,
 * and the "Open with" chooser. ShowTrash and ShowFileProperties chain their fallbacks through
 * callbacks, so the closing message to the user waits for the fallback's outcome.
 */
#include "uPlatformUtils.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.DesktopLauncher.Linux.h"
#include "Common.FileOps.Linux.h"
#include "Common.Guard.h"
#include "Common.PlatformUtils.Linux.h"
#include "Common.TranslationSupport.h"
#include "Common.Trash.Linux.h"
#include "uPlatformUtils.Linux.h"

#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <utility>

#include <linux/fs.h>
#include <unistd.h>

namespace Linux = PlatformUtilsLinux;

namespace {

// Tests and path operations never raise: a failure inside answers Fallback,
// unlogged.
template <typename TFn, typename TResult>
TResult Quietly(TFn&& Fn, TResult Fallback) noexcept
{
    // The function is noexcept, so an exception leaving it would end the program; the catch-all
    // has to stay. The result type comes from Fallback, and what Fn returns is converted to it.
    try {
        return Fn();
    } catch (...) {
        return Fallback;
    }
}

// Callers run this last, after the guarded work and its temporaries are gone, so that nothing in
// between overwrites errno. Success stores 0 in both places.
void Report(int Error, int* Out)
{
    if (Out != nullptr)
        *Out = Error;
    errno = Error;
}

} // namespace

// ---- Paths and folders -------------------------------------------------------

bool NeedsLongPathPrefix(const QString&) { return false; }

QStringList ExpandFolder(const QString& Folder)
{
    return {Folder};
}

QString ExpandEnvVars(const QString& Text)
{
    // Text is also the fallback, so a failure hands back the input unexpanded rather than an empty
    // string.
    return Quietly([&] { return Linux::ExpandEnvVars(Text); }, Text);
}

QString GetVolumeRoot(const QString& Path)
{
    // The inner conversion sits inside the lambda so that its failure also answers "/"; the outer
    // one is applied to the helper's answer and to the fallback alike.
    return ToPlatformPath(Quietly([&] { return Linux::GetVolumeRoot(ToPlatformPath(Path)); },
                                  QStringLiteral("/")));
}

// A mount table that cannot be read leaves the list empty for the object's whole life; it is not
// read again.
TVolumeRoots::TVolumeRoots() : FMountPoints(Quietly(Linux::MountPoints, QStringList())) {}

QString TVolumeRoots::RootOf(const QString& Path)
{
    // The key is the exact text passed in, so "/data" and "/data/" are worked out and stored
    // separately.
    const auto known = FRoots.constFind(Path);
    if (known != FRoots.constEnd())
        return known.value();
    const QString root =
        ToPlatformPath(Quietly([&] { return Linux::VolumeRootIn(FMountPoints, ToPlatformPath(Path)); },
                               QStringLiteral("/")));
    // The fallback is stored too: a path whose lookup failed once keeps "/" until the object goes.
    FRoots.insert(Path, root);
    return root;
}

QString GetSystemRootFolder() { return QStringLiteral("/"); }

QStringList GetProtectedPaths() { return Linux::GetProtectedPaths(); }

bool IsLeftOutOfProtectedPattern(const QString& Folder, const QString& Entry)
{
    return Quietly([&] { return Linux::IsLeftOutOfProtectedPattern(Folder, Entry); }, false);
}

QString GetDocumentsFolder() { return Quietly(Linux::GetDocumentsFolder, QString()); }
QString GetMoviesFolder() { return Quietly(Linux::GetMoviesFolder, QString()); }
QString GetMusicFolder() { return Quietly(Linux::GetMusicFolder, QString()); }
QString GetPicturesFolder() { return Quietly(Linux::GetPicturesFolder, QString()); }
QString GetOSLanguage() { return Quietly(Linux::GetOSLanguage, QString()); }

void PlatformStartup()
{
    Guarded("Failed to start platform services", [] { HoldInstanceLock(); });
}

// ---- Fixed answers -----------------------------------------------------------

bool IsFileLocked(const QString&) { return false; }
QString GetLockingProcess(const QString&) { return QString(); }
bool IsTempFile(const QString&) { return false; }
bool IsDataRecall(const QString&) { return false; }
// Must stay in step with IsTempFile and IsDataRecall: a scan may skip both when this is false, so
// making either able to answer true means changing this as well.
bool HasFileStateMarks() { return false; }
bool IsJunctionPoint(const QString&) { return false; }
bool HasImageCodec(const QString&) { return false; }
void RefreshTrash() {}
bool HasCloudPlaceholders() { return false; }

// ---- The compressed attribute ------------------------------------------------

namespace {
// Points into the living TInodeFlagsScope and owns nothing. Null means that the flags are read
// from the system.
std::atomic<const TInodeFlagsReader*> GInodeFlagsReader{nullptr};
}

bool IsCompressed(const QString& Path)
{
    return Quietly(
        [&] {
            const int handle = Linux::OpenRegularFile(ToPlatformPath(Path));
            if (handle < 0)
                return false;
            // The int argument selects the overload for open files, so an installed test reader is
            // asked here too, but only once the file has really been opened.
            const bool compressed = IsCompressed(handle);
            ::close(handle);
            return compressed;
        },
        false);
}

bool IsCompressed(int Handle)
{
    int flags = 0;
    const TInodeFlagsReader* reader = TInodeFlagsScope::Current();
    // Both sources follow the same contract, 0 or an errno value, so one check below serves for
    // either.
    const int error = reader ? (*reader)(Handle, flags) : Linux::ReadInodeFlags(Handle, flags);
    // The flags count only when the read succeeded. With error 0 and FS_COMPR_FL | FS_IMMUTABLE_FL
    // the answer is true; with ENOTTY it is false whatever flags holds.
    return error == 0 && (flags & FS_COMPR_FL) != 0;
}

// FReader is declared before FPrevious, so it is complete before the exchange publishes its
// address; swapping the two fields would publish an unbuilt reader. That address is also why the
// scope cannot be copied.
TInodeFlagsScope::TInodeFlagsScope(TInodeFlagsReader Reader)
    : FReader(std::move(Reader)), FPrevious(GInodeFlagsReader.exchange(&FReader))
{
}

TInodeFlagsScope::~TInodeFlagsScope()
{
    // Runs before FReader is destroyed, so the global never points at a dead member. Nested scopes
    // would have to end in reverse order for the right reader to come back.
    GInodeFlagsReader.store(FPrevious);
}

const TInodeFlagsReader* TInodeFlagsScope::Current()
{
    // Acquire pairs with the exchange in the constructor: a thread that sees the pointer also sees
    // the finished reader. The pointer is good only while its scope lives.
    return GInodeFlagsReader.load(std::memory_order_acquire);
}

// ---- Hard links --------------------------------------------------------------

bool IsHardLink(const QString& Path)
{
    return Quietly([&] { return Linux::IsHardLink(ToPlatformPath(Path)); }, false);
}

QStringList GetHardLinks(const QString&) { return {}; }

bool CreateHardLink(const QString& Source, const QString& Link)
{
    return Guarded(QStringLiteral("Failed to create hard link ") + Source + QStringLiteral(" -> ") + Link,
                   [&] { return Linux::CreateHardLink(ToPlatformPath(Source), ToPlatformPath(Link)); });
}

// ---- Trash, flags and links --------------------------------------------------

bool MoveToTrash(const QString& Path, QString& TrashPath, int* Error)
{
    // Empties whatever the caller left there, so TrashPath must not be the same object as Path.
    TrashPath.clear();
    // Stays EIO when an exception cuts the move short, so that case cannot pass for success.
    int err = EIO;
    try {
        err = Trash::MoveToTrash(ToPlatformPath(Path), TrashPath);
    } catch (...) {
        // The move may have filled in the path before it threw.
        TrashPath.clear();
    }
    Report(err, Error);
    return err == 0;
}

bool RestoreFromTrash(const QString& TrashPath, const QString& OriginalPath, int* Error)
{
    int err = EIO;
    // The error code leaves through err, not through the lambda's result, so Guarded sees only
    // exceptions; a plain refusal reaches the caller as a code.
    Guarded(QStringLiteral("Failed to restore from trash ") + TrashPath,
            [&] { err = Trash::RestoreFromTrash(ToPlatformPath(TrashPath), ToPlatformPath(OriginalPath)); });
    Report(err, Error);
    return err == 0;
}

void ResetReadOnly(const QString& Path)
{
    // Converted outside the guard because the message uses the same text.
    const QString path = ToPlatformPath(Path);
    Guarded(QStringLiteral("Failed to reset readonly attribute for file ") + path, [&] { Linux::ResetReadOnly(path); });
}

bool CreateSymlink(const QString& Source, const QString& Link)
{
    return Guarded(QStringLiteral("Failed to create symlink ") + Source + QStringLiteral(" -> ") + Link,
                   [&] { return Linux::CreateSymlink(ToPlatformPath(Source), ToPlatformPath(Link)); });
}

bool IsSymbolicLink(const QString& Path)
{
    return Quietly([&] { return Linux::IsSymbolicLink(ToPlatformPath(Path)); }, false);
}

QString GetSymLinkTarget(const QString& Path)
{
    return Quietly([&] { return Linux::GetSymLinkTarget(ToPlatformPath(Path)); }, QString());
}

// ---- Skip tests --------------------------------------------------------------

bool IsHidden(const QString& Path) { return Quietly([&] { return Linux::IsHidden(Path); }, false); }
// The path reaches these tests as given, without the ToPlatformPath call that IsPseudoFileSystem
// makes. A failure counts as no match.
bool IsSysFile(const QString& Path) { return Quietly([&] { return Linux::IsSysFile(Path); }, false); }
bool IsSysFolder(const QString& Path) { return Quietly([&] { return Linux::IsSysFolder(Path); }, false); }
bool IsAppFolder(const QString& Path) { return Quietly([&] { return Linux::IsAppFolder(Path); }, false); }
bool IsTempFolder(const QString& Path) { return Quietly([&] { return Linux::IsTempFolder(Path); }, false); }
bool IsTrashFolder(const QString& Path) { return Quietly([&] { return Linux::IsTrashFolder(Path); }, false); }

bool IsPseudoFileSystem(const QString& Path)
{
    return Quietly([&] { return CommonPlatformUtilsLinux::IsPseudoFileSystem(ToPlatformPath(Path)); }, false);
}

// ---- Never replacing a file --------------------------------------------------

bool IsPathGone(const QString& Path)
{
    // A failed check is no proof that the file is gone, hence false.
    return Quietly([&] { return FileOps::IsGone(ToPlatformPath(Path)); }, false);
}

int RenameNoReplace(const QString& From, const QString& To)
{
    // The code is the return value here, not errno; the non-zero fallback keeps an exception from
    // reading as success. The copy and the removal below work the same way.
    return Quietly([&] { return FileOps::RenameNoReplace(ToPlatformPath(From), ToPlatformPath(To)); }, EIO);
}

int CopyFileNoReplace(const QString& From, const QString& To)
{
    return Quietly([&] { return FileOps::CopyFileNoReplace(ToPlatformPath(From), ToPlatformPath(To)); }, EIO);
}

int DeleteFileEntry(const QString& Path)
{
    return Quietly([&] { return FileOps::RemoveFile(ToPlatformPath(Path)); }, EIO);
}

// ---- Showing things ----------------------------------------------------------

namespace {

// Built on first use, so a chooser can be installed at any point of start-up. Returning a
// reference lets the setter replace the stored one.
TOpenWithChooser& OpenWithChooser()
{
    static TOpenWithChooser chooser;
    return chooser;
}

} // namespace

void SetOpenWithChooser(TOpenWithChooser Chooser)
{
    // An empty function removes the chooser, and OpenFileWith goes back to OpenFile.
    OpenWithChooser() = std::move(Chooser);
}

void OpenFileWith(const QString& Path)
{
    if (Path.isEmpty())
        return;
    // This is a reference to the stored function, not a copy, so a chooser must not install
    // another one while it runs.
    if (const TOpenWithChooser& choose = OpenWithChooser())
        choose(Path);
    else
        OpenFile(Path);
}

QList<TDesktopApplication> ApplicationsForFile(const QString& Path)
{
    return Quietly([&] { return CommonDesktopApps::ApplicationsFor(ToPlatformPath(Path)); },
                   QList<TDesktopApplication>());
}

bool OpenFileWithApplication(const TDesktopApplication& Application, const QString& Path)
{
    return Guarded(QStringLiteral("Failed to open file with ") + Path, [&] {
        const QStringList command = CommonDesktopApps::CommandLineFor(Application.Exec, ToPlatformPath(Path));
        // The emptiness test must come first, since front() needs an element. A command of
        // "viewer", "/home/a/x.png" starts viewer with that one argument. True means the program
        // was started, not that it could show the file.
        if (!command.isEmpty() && QProcess::startDetached(command.front(), command.mid(1)))
            return true;
        // A refused start throws nothing, so it is logged here, with the application's name.
        AppLog().WriteLog(QStringLiteral("Failed to open file with ") + Application.Name + QStringLiteral(": ") + Path,
                          TLogLevel::Errors);
        return false;
    });
}

void ShowFileLocation(const QString& Path)
{
    ShowLocation(Path);
}

void ShowTrash()
{
    Guarded("Failed to display trash", [&] {
        TDesktopLauncher::Current().OpenUrl(QUrl(QStringLiteral("trash:///")), [](bool AOpened) {
            if (AOpened)
                return;
            AppLog().WriteLog(QStringLiteral("Failed to display trash"), TLogLevel::Errors);
            // Without a handler of trash: addresses, the home Trash's own
            // folder shows what it holds (created as any Trash user would
            // create it).
            const QString files = Trash::HomeTrashFolder() + QStringLiteral("/files");
            // Has to come before the reveal: a Trash that was never used may have no such folder
            // yet.
            FileOps::MakePrivateFolders(files);
            // files is captured by value so that the callback does not depend on this function's
            // locals. When the folder does appear, the user gets no message.
            CommonPlatformUtilsLinux::RevealFolder(files, [files](bool AShown) {
                if (!AShown)
                    TellDesktopFailure(Translate(QStringLiteral("Korvane could not open the Trash (\"%1\"): no file "
                                                                "manager or other program answered."))
                                           .arg(files));
            });
        });
    });
}

void ShowFileProperties(const QString& Path)
{
    const QString path = ToPlatformPath(Path);
    if (path.isEmpty())
        return;
    Guarded(QStringLiteral("Failed to show File Properties for ") + path, [&] {
        // Looked up first so that a missing item gets its own message and no file manager is
        // asked; the kind is then reused to choose how the location is shown.
        const auto kind = CommonPlatformUtilsLinux::LocationKind(path);
        if (kind == CommonPlatformUtilsLinux::TLocationKind::lkNone) {
            TellDesktopFailure(NoLongerExistsText(path));
            return;
        }
        // fromLocalFile encodes the path, so a name like "a#b" is not cut at the "#".
        if (TDesktopLauncher::Current().ShowItemProperties({QUrl::fromLocalFile(path)}))
            return;
        AppLog().WriteLog(QStringLiteral("Failed to show File Properties for ") + path, TLogLevel::Errors);
        // Unlike in ShowTrash, the user is told in both cases, because an opened folder is not the
        // properties window that was asked for.
        CommonPlatformUtilsLinux::ShowLocationOf(path, kind, [path](bool AShown) {
            const QString text =
                AShown ? QStringLiteral(
                             "No file manager could show the properties of \"%1\". Its folder has been opened instead.")
                       : QStringLiteral(
                             "Korvane could not show the properties of \"%1\": no file manager or other program "
                             "answered.");
            // The text is translated with %1 still in it, so the lookup key does not vary with the
            // path.
            TellDesktopFailure(Translate(text).arg(path));
        });
    });
}

// ---- Keyboard ----------------------------------------------------------------

namespace {

Qt::KeyboardModifiers CurrentModifiers()
{
    // Null without an application object or with a plain QCoreApplication, as in a console
    // program; no keys are then reported as held.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return Qt::NoModifier;
    // Asks the window system for the state now, rather than taking the one from the last event Qt
    // handled.
    return QGuiApplication::queryKeyboardModifiers();
}

} // namespace

bool IsShiftIn(Qt::KeyboardModifiers Modifiers)
{
    return Modifiers.testFlag(Qt::ShiftModifier);
}

bool IsCtrlIn(Qt::KeyboardModifiers Modifiers)
{
    // The tests are independent: Meta with Shift makes both this and IsShiftIn true.
    return Modifiers.testFlag(Qt::ControlModifier) || Modifiers.testFlag(Qt::MetaModifier);
}

bool IsShiftDown()
{
    // Each call queries the keyboard again, so IsShiftDown followed by IsCtrlDown may see
    // different moments. To judge one moment, pass one saved state to IsShiftIn and IsCtrlIn.
    return IsShiftIn(CurrentModifiers());
}

bool IsCtrlDown()
{
    return IsCtrlIn(CurrentModifiers());
}
