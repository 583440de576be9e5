#pragma once

// How a report reaches its file: streamed through a buffer into a temporary
// file that is renamed into place; its rows read in order with the run's
// stop and progress; and an unnamed scratch file beside it for what a writer
// must keep until its end.

#include "qvlExportData.h"

#include <QIODevice>

#include <memory>

// A file descriptor as a write-only device with a buffer of its own; a write
// the system refuses fails with errorString() "Cannot write "<file>":
// <reason>". The descriptor stays open.
class TReportFileDevice final : public QIODevice
{
public:
    TReportFileDevice(int AFd, QString AFileName);
    ~TReportFileDevice() override;

    // Writes out what the buffer holds; false (errorString set) on failure.
    bool Flush();
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    bool WriteOut(const char* AData, qint64 ASize);

    int FFd;
    QString FFileName;
    QByteArray FBuffer;
};

// Writes ABytes to ADevice whole; raises EExportError with the device's
// reason when it refuses them.
void WriteAll(QIODevice& ADevice, const char* ABytes, qint64 ASize);
inline void WriteAll(QIODevice& ADevice, const QByteArray& ABytes)
{
    WriteAll(ADevice, ABytes.constData(), ABytes.size());
}

// Writes AFileName (new files take the user's umask) through a temporary
// file renamed into place, AWrite filling it; raises EExportError with the
// reason on failure, the temporary file removed and an earlier file under
// the name kept. An exception of AWrite passes on likewise.
void WriteReportFile(const QString& AFileName, const std::function<void(QIODevice& AOut)>& AWrite);

// The folder a report's temporary file lies in: the target's, a link's
// target's for a link.
QString ReportFolder(const QString& AFileName);

// An unnamed file in the report's folder for what a writer keeps until its
// end: never seen in the folder, its space given back when it is closed. A
// failure raises EExportError naming the report and the system's reason.
class TScratchFile final
{
public:
    explicit TScratchFile(QString AFileName);
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    void Append(const char* AData, qint64 ASize);
    qint64 Size() const { return FSize; }
    // ASize bytes from AOffset, which Append wrote before.
    void Read(qint64 AOffset, char* AData, qint64 ASize) const;

private:
    [[noreturn]] void Fail(int AError) const;

    QString FFileName;
    int FFd = -1;
    qint64 FSize = 0;
};

// Raises EExportStopped when the run asks to stop.
void CheckReportStop(const TReportRun& ARun);

// The rows of a report read in order, in one or more passes, with the run's
// stop and progress: every few rows it asks whether to stop (raising
// EExportStopped) and reports the steps done.
class TReportRowReader
{
public:
    TReportRowReader(const TReportData& AData, const TReportRun& ARun, int APasses = 1);

    qint64 Count() const { return FCount; }
    // Row AIndex of the current pass; each pass reads the rows in order.
    // The reference holds until the next call.
    const TReportRow& Row(qint64 AIndex, bool AWithUrl = false);
    void CheckStop() const { CheckReportStop(FRun); }

private:
    const TReportData& FData;
    const TReportRun& FRun;
    qint64 FCount;
    qint64 FTotal;
    qint64 FDone = 0;
    TReportRow FRow;
};
