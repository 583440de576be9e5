#include "Common.ImageDecoders.Linux.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"
#include "Common.ImageLoader.h"
#include "Common.ThreadStop.h"
#include "../codecs/rawhelper/RawHelper.Protocol.h"

#include <QFile>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Camera RAW files through LibRaw, which runs in a helper process of its own
// (korvane-raw-helper): a damaged file has made it write past its buffers and
// end the whole scan. The helper gets the checked file as a descriptor, a
// limit of memory and of processor time; it is killed when it takes longer
// than any decode may, or when the work is no longer wanted, and a helper
// that dies costs its file, with the reason, never the program.
//
// The fast decode takes the camera's embedded preview when it covers the
// requested size; otherwise the raw data is developed at half size, which
// skips demosaicing and is plenty for a comparison or a preview.

namespace ImageDecoders {

namespace {

using namespace RawHelper;
using TClock = std::chrono::steady_clock;

// An embedded preview larger than this is no preview.
constexpr unsigned MaxPreviewBytes = 64u * 1024 * 1024;
// What LibRaw's decode of one file holds, a raw pixel: the raw samples (2
// bytes), the half-size picture of four 16-bit channels (2), its 8-bit RGB
// (0.75) and what the program makes of that (1).
constexpr double DevelopBytesPerRawPixel = 6.0;
// How often a wait for the helper asks whether it is still wanted.
constexpr int PollMs = 50;

// LibRaw's flip (bit 0 mirror, bit 1 flip, bit 2 transpose) as an EXIF code.
int ExifOrientationOfFlip(int Flip)
{
    static constexpr int codes[8] = {0, 2, 4, 3, 5, 8, 6, 7};
    return Flip >= 0 && Flip < 8 ? codes[Flip] : 0;
}

QString TextOf(const char (&Text)[ErrorTextSize])
{
    return QString::fromUtf8(Text, qsizetype(strnlen(Text, ErrorTextSize)));
}

// A descriptor of its own above the standard ones, closed on exec; -1 on failure.
int DuplicateHigh(int Handle)
{
    return ::fcntl(Handle, F_DUPFD_CLOEXEC, 10);
}

class TDescriptor final
{
public:
    explicit TDescriptor(int Handle = -1) : FHandle(Handle) {}
    ~TDescriptor() { Reset(); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FHandle; }
    void Reset(int Handle = -1)
    {
        if (FHandle >= 0)
            ::close(FHandle);
        FHandle = Handle;
    }

private:
    int FHandle;
};

// One helper process, serving one file.
class THelperProcess final
{
public:
    ~THelperProcess() { End(); }

    // Starts the helper on the checked file; false with the reason.
    bool Start(const TContentHandle& Content, QString& Error)
    {
        QString missing;
        const QString program = Codecs::FindHelper(QLatin1String(ExecutableName), &missing);
        if (program.isEmpty()) {
            Error = QStringLiteral("Failed to load the camera RAW decoder: ") + missing;
            return false;
        }
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            Error = SystemError("the camera RAW decoder could not be started");
            return false;
        }
        FSocket.Reset(pair[0]);
        const TDescriptor child(pair[1]);
        // Every source above the descriptors the helper gets, so that no
        // hand-over overwrites another one's source.
        const TDescriptor file(DuplicateHigh(Content.Handle()));
        const TDescriptor socket(DuplicateHigh(child.Get()));
        if (file.Get() < 0 || socket.Get() < 0) {
            Error = SystemError("the camera RAW decoder could not be started");
            return false;
        }
        const QByteArray path = QFile::encodeName(program);
        const QByteArray memory = QByteArray::number(AllocationLimitMB);
        const QByteArray seconds = QByteArray::number(MaxDecodeSeconds + 5);
        char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(memory.constData()),
                        const_cast<char*>(seconds.constData()), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, socket.Get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, socket.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, file.Get(), FileDescriptor);
        // Nothing else of ours: a descriptor another thread opened without
        // closing it on exec would live on in the helper.
        posix_spawn_file_actions_addclosefrom_np(&actions, FileDescriptor + 1);
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawn(&FPid, path.constData(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            FPid = -1;
            Error = QStringLiteral("the camera RAW decoder could not be started: ") +
                    QString::fromLocal8Bit(std::strerror(error));
            return false;
        }
        return true;
    }

    bool Send(const TCommand& Command, QString& Error)
    {
        const char* bytes = reinterpret_cast<const char*>(&Command);
        std::size_t left = sizeof Command;
        while (left > 0) {
            const ssize_t n = ::send(FSocket.Get(), bytes, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Died(Error);
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Size bytes from the helper within the time one decode may take.
    bool Receive(void* Data, std::size_t Size, QString& Error)
    {
        auto* bytes = static_cast<char*>(Data);
        const auto deadline = TClock::now() + std::chrono::seconds(MaxDecodeSeconds);
        while (Size > 0) {
            if (TThreadStopScope::Stopped()) {
                End();
                Error = QStringLiteral("the decode was stopped");
                return false;
            }
            if (TClock::now() > deadline) {
                End();
                Error = QStringLiteral("the camera RAW decoder took longer than %1 s").arg(MaxDecodeSeconds);
                return false;
            }
            pollfd wait{FSocket.Get(), POLLIN, 0};
            const int ready = ::poll(&wait, 1, PollMs);
            if (ready < 0 && errno != EINTR)
                return Died(Error);
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(FSocket.Get(), bytes, Size, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return Died(Error);
            bytes += n;
            Size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    // The helper is gone (or its socket is): what became of it.
    bool Died(QString& Error)
    {
        const int status = Reap(false);
        if (status >= 0 && WIFSIGNALED(status))
            Error = QStringLiteral("the camera RAW decoder ended on signal %1 (%2)")
                        .arg(WTERMSIG(status))
                        .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
        else if (status >= 0 && WIFEXITED(status))
            Error = QStringLiteral("the camera RAW decoder ended early (status %1)").arg(WEXITSTATUS(status));
        else
            Error = QStringLiteral("the camera RAW decoder ended early");
        return false;
    }

    // Its status once it has ended (killed first when Kill), -1 when unknown.
    int Reap(bool Kill)
    {
        if (FPid <= 0)
            return -1;
        FSocket.Reset();
        if (Kill)
            ::kill(FPid, SIGKILL);
        int status = 0;
        pid_t done = -1;
        do
            done = ::waitpid(FPid, &status, 0);
        while (done < 0 && errno == EINTR);
        FPid = -1;
        return done > 0 ? status : -1;
    }

    void End() { Reap(true); }

    static QString SystemError(const char* What)
    {
        return QString::fromLatin1(What) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }

    pid_t FPid = -1;
    TDescriptor FSocket;
};

class TRawDecoder final : public TImageDecoder
{
public:
    explicit TRawDecoder(const TContentHandle& Content) : FContent(Content) {}

    QString Format() const override { return QStringLiteral("raw"); }
    bool IsThreadSafe() const override { return true; }

    bool Open(QString& Error) override
    {
        THeader header{};
        if (!FHelper.Start(FContent, Error) || !FHelper.Receive(&header, sizeof header, Error))
            return false;
        if (header.Result != 0) {
            FNotRaw = header.NotRaw != 0;
            Error = TextOf(header.Error);
            return false;
        }
        FRawSize = QSize(header.RawWidth, header.RawHeight);
        const QSize stored(header.Width, header.Height);
        if (!WithinLimits(FRawSize, &Error) || !WithinLimits(stored, &Error))
            return false;
        FFlip = header.Flip;
        FSize = (FFlip & 4) ? stored.transposed() : stored;
        return true;
    }

    bool NotThisFormat() const override { return FNotRaw; }
    QSize Size() const override { return FSize; }
    bool AppliesOrientation() const override { return true; }

    std::int64_t PeakBytes(QSize, bool) const override { return PixelBytes(FRawSize, DevelopBytesPerRawPixel); }

    QImage Decode(QSize ScaledSize, bool Fast, QString& Error) override
    {
        if (Fast && ScaledSize.isValid()) {
            QImage preview = DecodePreview(ScaledSize, Error);
            if (!preview.isNull())
                return preview;
            if (!FHelperAlive)
                return {};
        }
        TReply reply{};
        QByteArray data;
        if (!Ask({TCommandKind::Develop, 0}, reply, data, Error))
            return {};
        return BitmapOf(reply, data, Error);
    }

private:
    // One command and its reply; false with the reason when the helper
    // failed or is gone (FHelperAlive then says which).
    bool Ask(const TCommand& Command, TReply& Reply, QByteArray& Data, QString& Error)
    {
        if (!FHelper.Send(Command, Error) || !FHelper.Receive(&Reply, sizeof Reply, Error)) {
            FHelperAlive = false;
            return false;
        }
        const std::uint64_t limit = std::uint64_t(AllocationLimitMB) << 20;
        if (Reply.Bytes > limit) {
            FHelperAlive = false;
            Error = QStringLiteral("the camera RAW decoder answered with more than the decode may take");
            return false;
        }
        Data.resize(qsizetype(Reply.Bytes));
        if (Reply.Bytes > 0 && !FHelper.Receive(Data.data(), Reply.Bytes, Error)) {
            FHelperAlive = false;
            return false;
        }
        if (Reply.Kind == TReplyKind::None) {
            Error = TextOf(Reply.Error);
            return false;
        }
        return true;
    }

    // An 8-bit bitmap the helper made (RGB or gray, rows packed).
    static QImage BitmapOf(const TReply& Reply, const QByteArray& Data, QString& Error)
    {
        if (Reply.Kind != TReplyKind::Bitmap || (Reply.Colors != 3 && Reply.Colors != 1) || Reply.Width <= 0 ||
            Reply.Height <= 0 || std::uint64_t(Reply.Width) * std::uint64_t(Reply.Height) * Reply.Colors != Reply.Bytes) {
            Error = QStringLiteral("LibRaw delivered an unexpected bitmap");
            return {};
        }
        QImage image(Reply.Width, Reply.Height, Reply.Colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        if (image.isNull()) {
            Error = QStringLiteral("out of memory for a %1 x %2 picture").arg(Reply.Width).arg(Reply.Height);
            return {};
        }
        const qsizetype line = qsizetype(Reply.Width) * Reply.Colors;
        for (int y = 0; y < Reply.Height; ++y)
            std::memcpy(image.scanLine(y), Data.constData() + qsizetype(y) * line, std::size_t(line));
        return image;
    }

    // The embedded preview, turned upright, when it is large enough; null otherwise.
    QImage DecodePreview(QSize Target, QString& Error)
    {
        TReply reply{};
        QByteArray data;
        if (!Ask({TCommandKind::Preview, MaxPreviewBytes}, reply, data, Error))
            return {};
        QString ignored;
        QImage image;
        if (reply.Kind == TReplyKind::Jpeg) {
            const QSize stored = ImageDataSize(data);
            const QSize upright = (FFlip & 4) ? stored.transposed() : stored;
            if (!stored.isValid() || !PreviewFits(upright, FSize, Target))
                return {};
            const QSize box = (FFlip & 4) ? Target.transposed() : Target;
            image = DecodeImageData(data, FitImageSize(stored, box.width(), box.height()), ignored);
        } else {
            image = BitmapOf(reply, data, ignored).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (image.isNull() || !PreviewFits((FFlip & 4) ? image.size().transposed() : image.size(), FSize, Target))
                return {};
        }
        if (image.isNull())
            return {};
        // Previews are stored as the sensor saw the scene; the raw's flip turns them.
        ApplyExifOrientation(image, ExifOrientationOfFlip(FFlip));
        return image;
    }

    const TContentHandle& FContent;
    THelperProcess FHelper;
    bool FHelperAlive = true;
    QSize FRawSize;
    QSize FSize;
    int FFlip = 0;
    bool FNotRaw = false;
};

} // namespace

std::unique_ptr<TImageDecoder> CreateRawDecoder(const TContentHandle& Content)
{
    return std::make_unique<TRawDecoder>(Content);
}

} // namespace ImageDecoders
