#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QPushButton;
class QTableWidget;
class TByteReader;
class TToolAppearance;

// The date-time format of the calculator's two time columns, made from the
// locale's short date format (Qt notation): a four-digit year always.
QString HashCalcDateTimeFormat(const QString& AShortDateFormat);

// Opens the file the calculator hashes; raises when it cannot be opened.
// Tests install one that fails part-way (empty: the real file reader).
using THashReaderFactory = std::function<std::unique_ptr<TByteReader>(const QString& APath)>;
void SetHashCalcReaderFactory(THashReaderFactory AFactory);

class TfmHashCalc;

// The worker that hashes the rows still without a digest. It never waits for
// the main thread: it tells the window through queued calls, so Clear and
// close can wait for it without a deadlock.
class TCRCThread final
{
public:
    explicit TCRCThread(TfmHashCalc& AForm);
    ~TCRCThread();
    TCRCThread(const TCRCThread&) = delete;
    TCRCThread& operator=(const TCRCThread&) = delete;

    // Wakes the worker: a new row waits.
    void Wake();
    // Asks the worker to stop and waits until it has.
    void Terminate();

private:
    struct THashed
    {
        QString Digest;
        std::optional<qint64> Size;   // the bytes the digest is of; none with "Error"
    };

    void Execute();
    // Lowercase hex SHA-256 of the file, "Error" when it fails to open or to
    // read; nothing when asked to stop meanwhile.
    std::optional<THashed> HashOne(const QString& APath, std::vector<std::uint8_t>& ABuffer);

    TfmHashCalc& FForm;
    QPointer<TfmHashCalc> FFormGuard;   // made on the main thread
    std::atomic<bool> FTerminated{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWoken = false;
    std::thread FThread;
};

// "SHA256 Calculator": files added one at a time, their SHA-256 digests shown
// as the worker computes them. One window, kept and reused; closing empties it.
class TfmHashCalc final : public QWidget
{
    Q_OBJECT

public:
    explicit TfmHashCalc(QWidget* AParent = nullptr);
    ~TfmHashCalc() override;

    // The help menu's entry: shows the one window, creating it the first time.
    static TfmHashCalc* ShowHashCalc();
    // The one window, or nullptr before the first ShowHashCalc.
    static TfmHashCalc* Instance();

    enum TColumn { scFileName, scCRC32, scPath, scDate, scSize, scModified };

    void bBrowseClick();
    void bClearClick();
    // Adds a file (Browse after the dialog): selects its row when it is listed
    // already. False when the name is blank.
    bool AddFile(const QString& AFileName);
    // Whether a worker exists (from the first file until Clear or close).
    bool HasWorker() const { return FCRCThread != nullptr; }

    QTableWidget* sgFiles = nullptr;
    QPushButton* bBrowse = nullptr;
    QPushButton* bClear = nullptr;
    QPushButton* bClose = nullptr;

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    friend class TCRCThread;

    struct TRow
    {
        QString Identity;   // folder with "/" + name
        QString Digest;     // empty while pending
        // What was hashed: the file may have grown or been cut since it was
        // added, and the size shown is the one the digest is of.
        std::optional<qint64> HashedSize;
    };

    // Worker side, under FRowsLock.
    QStringList PendingIdentities();
    void SetDigest(const QString& AIdentity, const QString& ADigest, std::optional<qint64> AHashedSize);
    // Main thread: copies the digests, and the sizes hashed, into the grid.
    void ShowDigests();

    void TranslateHeaders();

    std::mutex FRowsLock;
    std::vector<TRow> FRows;
    std::unique_ptr<TCRCThread> FCRCThread;
    std::unique_ptr<TToolAppearance> FAppearance;
};
