/*
 * Handles the output side of a report: buffered writing to a file descriptor, a scratch file for
 * data that has to wait, and reading rows with progress and stop checks. WriteReportFile gives a
 * callback a buffered device and flushes it before the file is accepted. Failed system calls
 * become EExportError with the system's reason, while a requested stop raises EExportStopped.
 */
#include "qvlExportData.Output.h"

#include "Common.AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes gathered before one write(2): few calls, little memory.
constexpr qsizetype BufferSize = 256 * 1024;
// Rows between two looks at the run's stop and progress.
constexpr qint64 CheckEvery = 64;
constexpr qint64 ReportEvery = 4096;

QString SystemReason(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

} // namespace

// The descriptor stays the caller's and is not closed here. The destructor does not write the
// buffer out either, so Flush must be called at the end.
TReportFileDevice::TReportFileDevice(int AFd, QString AFileName) : FFd(AFd), FFileName(std::move(AFileName))
{
    FBuffer.reserve(BufferSize);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TReportFileDevice::~TReportFileDevice() = default;

bool TReportFileDevice::WriteOut(const char* AData, qint64 ASize)
{
    while (ASize > 0) {
        // A write may take only part of the data, so the loop goes on with the rest; an
        // interrupted call is repeated.
        const ssize_t n = ::write(FFd, AData, static_cast<size_t>(ASize));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setErrorString(QStringLiteral("Cannot write \"") + FFileName + QStringLiteral("\": ") + SystemReason(errno));
            return false;
        }
        AData += n;
        ASize -= n;
    }
    return true;
}

qint64 TReportFileDevice::writeData(const char* AData, qint64 ASize)
{
    // What is buffered goes out first, which keeps the bytes in order. With 200,000 bytes held,
    // another 100,000 cause a flush and are then buffered; a piece of 262,144 or more is written
    // directly.
    if (FBuffer.size() + ASize > BufferSize) {
        if (!Flush())
            return -1;
        if (ASize >= BufferSize)
            return WriteOut(AData, ASize) ? ASize : -1;
    }
    FBuffer.append(AData, static_cast<qsizetype>(ASize));
    return ASize;
}

bool TReportFileDevice::Flush()
{
    const bool written = WriteOut(FBuffer.constData(), FBuffer.size());
    // Emptied even after a failure, so a failed flush cannot be repeated.
    FBuffer.clear();
    return written;
}

void WriteAll(QIODevice& ADevice, const char* ABytes, qint64 ASize)
{
    if (ADevice.write(ABytes, ASize) != ASize)
        throw EExportError(ADevice.errorString());
}

void WriteReportFile(const QString& AFileName, const std::function<void(QIODevice& AOut)>& AWrite)
{
    QString error;
    const bool written = FillFileAtomically(
        AFileName,
        [&](int AFd, QString* AError) {
            TReportFileDevice out(AFd, AFileName);
            AWrite(out);
            // Late write errors show up here, while the file can still be refused.
            if (out.Flush())
                return true;
            *AError = out.errorString();
            return false;
        },
        &error, TNewFileMode::FromUmask);
    if (!written)
        throw EExportError(error);
}

QString ReportFolder(const QString& AFileName)
{
    const QFileInfo given(AFileName);
    // For a symbolic link this is the folder of its target, so the scratch file is created where
    // the report's data really lies.
    return (given.isSymLink() ? QFileInfo(given.symLinkTarget()) : given).absolutePath();
}

TScratchFile::TScratchFile(QString AFileName) : FFileName(std::move(AFileName))
{
    const QByteArray folder = QFile::encodeName(ReportFolder(FFileName));
    // An unnamed file disappears when its descriptor is closed, even if the program ends early.
    FFd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray path = folder + "/.korvane-report-XXXXXX";
        FFd = ::mkostemp(path.data(), O_CLOEXEC);
        if (FFd >= 0)
            ::unlink(path.constData());
    }
    if (FFd < 0)
        throw EExportError(QStringLiteral("Cannot create a temporary file for \"") + FFileName
                           + QStringLiteral("\": ") + SystemReason(errno));
}

TScratchFile::~TScratchFile()
{
    ::close(FFd);
}

void TScratchFile::Fail(int AError) const
{
    throw EExportError(QStringLiteral("Cannot write \"") + FFileName + QStringLiteral("\": ") + SystemReason(AError));
}

void TScratchFile::Append(const char* AData, qint64 ASize)
{
    while (ASize > 0) {
        // Writes at an explicit position, and FSize grows only by what was really written.
        const ssize_t n = ::pwrite(FFd, AData, static_cast<size_t>(ASize), FSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        AData += n;
        ASize -= n;
        FSize += n;
    }
}

void TScratchFile::Read(qint64 AOffset, char* AData, qint64 ASize) const
{
    while (ASize > 0) {
        const ssize_t n = ::pread(FFd, AData, static_cast<size_t>(ASize), AOffset);
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end while bytes are still wanted means the range was never appended; it is
        // reported as an input/output error.
        if (n <= 0)
            Fail(n < 0 ? errno : EIO);
        AData += n;
        ASize -= n;
        AOffset += n;
    }
}

TReportRowReader::TReportRowReader(const TReportData& AData, const TReportRun& ARun, int APasses)
    : FData(AData),
      FRun(ARun),
      FCount(ReportRowCount(AData)),
      FTotal(FCount * APasses)
{
    CheckStop();
    if (FRun.Progress)
        FRun.Progress(0, FTotal);
}

void CheckReportStop(const TReportRun& ARun)
{
    if (ARun.Stopped && ARun.Stopped())
        throw EExportStopped();
}

const TReportRow& TReportRowReader::Row(qint64 AIndex, bool AWithUrl)
{
    // Counts calls, not indexes, so progress works in any reading order and reaches the total when
    // every pass reads each row once.
    ++FDone;
    if (FDone % CheckEvery == 0)
        CheckStop();
    if (FRun.Progress && (FDone % ReportEvery == 0 || FDone == FTotal))
        FRun.Progress(FDone, FTotal);
    if (!FData.Source)
        return FData.Rows[static_cast<std::size_t>(AIndex)];
    // The row is read into one shared member, so the reference returned is good only until the
    // next call.
    FData.Source->Read(AIndex, FRow, AWithUrl);
    return FRow;
}
