#pragma once

// A small Apple Mail store in the test home: "Envelope Index" with the tables
// the scanner reads, the mailbox folders, emlx message files and attachments.

#include "MailTestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace mail_test {

inline const QString kStoreUUID = QStringLiteral("4C1F2E3A-0000-4000-8000-00000000AAAA");
inline const QString kLocalId = QStringLiteral("11111111-2222-3333-4444-555555555555");

class TAppleMailStore
{
public:
    // AModernRecipients: the recipients table of Mail 15 and later (message,
    // address) instead of (message_id, address_id).
    explicit TAppleMailStore(bool AModernRecipients = true)
        : FVersionFolder(QDir::homePath() + QStringLiteral("/Library/Mail/V10")), FModern(AModernRecipients)
    {
        QDir(QDir::homePath() + QStringLiteral("/Library")).removeRecursively();
        QDir().mkpath(FVersionFolder + QStringLiteral("/MailData"));
        FDb = std::make_unique<TFixtureDb>(DatabasePath());
        FDb->Exec("create table mailboxes (ROWID integer primary key, url text, total_count integer default 0)");
        FDb->Exec("create table subjects (ROWID integer primary key, subject text)");
        FDb->Exec("create table addresses (ROWID integer primary key, address text)");
        FDb->Exec("create table messages (ROWID integer primary key, mailbox integer, size integer, subject integer, "
                  "sender integer, deleted integer default 0, date_last_viewed integer, date_received integer, "
                  "date_sent integer)");
        FDb->Exec(FModern ? "create table recipients (message integer, address integer)"
                          : "create table recipients (message_id integer, address_id integer)");
        FDb->Exec("create table labels (message_id integer, mailbox_id integer)");
        FDb->Exec("create table attachments (ROWID integer primary key, message integer, attachment_id text, "
                  "name text)");
        FDb->Exec("create table properties (key text, value text)");
        FDb->Run("insert into properties values ('UUID', ?)", {kStoreUUID});
    }

    QString DatabasePath() const { return FVersionFolder + QStringLiteral("/MailData/Envelope Index"); }
    QString VersionFolder() const { return FVersionFolder; }

    // A mailbox of an account, given by its levels inside the account (each
    // level may hold any text; it is percent-encoded into the URL). Mail keeps
    // its files in the version folder, then the account identifier, then one
    // folder per level with the extension ".mbox".
    void AddMailbox(qint64 ARowId, const QString& AScheme, const QString& AAccountId, const QStringList& ALevels,
                    qint64 ATotal = 0)
    {
        QStringList encoded;
        for (const QString& level : ALevels)
            encoded << QString::fromLatin1(QUrl::toPercentEncoding(level));
        const QString url = AScheme + QStringLiteral("://") + AAccountId + QLatin1Char('/') + encoded.join('/');
        FDb->Run("insert into mailboxes values (?, ?, ?)", {ARowId, url, ATotal});
        QString folder = FVersionFolder + QLatin1Char('/') + AAccountId;
        for (const QString& level : ALevels)
            folder += QLatin1Char('/') + level + QStringLiteral(".mbox");
        FFolders[ARowId] = folder;
    }

    // The mailbox's folder on disk, as Mail lays it out.
    QString MailboxFolder(qint64 AMailbox) const { return QDir::cleanPath(FFolders.value(AMailbox)); }

    // The folder of a mailbox's message group on disk.
    QString GroupFolder(qint64 AMailbox, qint64 AMessage) const
    {
        const QString folder = MailboxFolder(AMailbox) + QLatin1Char('/') + kStoreUUID + QStringLiteral("/Data");
        return AMessage >= 1000 ? folder + QLatin1Char('/') + QString::number(AMessage / 1000) : folder;
    }

    struct TMessage
    {
        qint64 Id = 0;
        qint64 Mailbox = 0;
        QString Subject;
        QString Sender = QStringLiteral("a@example.org");
        QStringList Recipients{QStringLiteral("b@example.org")};
        qint64 Size = 100;
        qint64 Sent = 1700000000;
        qint64 Received = 1700000100;
        int Deleted = 0;
        QByteArray Mime;       // empty: no message file
        bool Partial = false;  // stored as a partial file
        QList<QPair<QString, QByteArray>> Attachments;  // name, bytes (empty bytes: no file)
    };

    void AddMessage(const TMessage& AMessage)
    {
        const qint64 subject = ++FNextRow;
        FDb->Run("insert into subjects values (?, ?)", {subject, AMessage.Subject});
        const qint64 sender = ++FNextRow;
        FDb->Run("insert into addresses values (?, ?)", {sender, AMessage.Sender});
        FDb->Run("insert into messages values (?, ?, ?, ?, ?, ?, NULL, ?, ?)",
                 {AMessage.Id, AMessage.Mailbox, AMessage.Size, subject, sender, AMessage.Deleted, AMessage.Received,
                  AMessage.Sent});
        for (const QString& recipient : AMessage.Recipients) {
            const qint64 address = ++FNextRow;
            FDb->Run("insert into addresses values (?, ?)", {address, recipient});
            FDb->Run("insert into recipients values (?, ?)", {AMessage.Id, address});
        }
        const QString group = GroupFolder(AMessage.Mailbox, AMessage.Id);
        if (!AMessage.Mime.isEmpty()) {
            const QByteArray emlx = QByteArray::number(AMessage.Mime.size()) + "\n" + AMessage.Mime
                                    + "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
            korvane::test::WriteFile(group + QStringLiteral("/Messages/") + QString::number(AMessage.Id)
                                         + (AMessage.Partial ? QStringLiteral(".partial.emlx") : QStringLiteral(".emlx")),
                                     emlx);
        } else {
            QDir().mkpath(group);
        }
        int attachmentId = 2;
        for (const auto& [name, bytes] : AMessage.Attachments) {
            const QString id = QString::number(attachmentId++);
            FDb->Run("insert into attachments (message, attachment_id, name) values (?, ?, ?)",
                     {AMessage.Id, id, name});
            if (!bytes.isEmpty())
                korvane::test::WriteFile(group + QStringLiteral("/Attachments/") + QString::number(AMessage.Id)
                                             + QLatin1Char('/') + id + QLatin1Char('/') + name,
                                         bytes);
        }
    }

    void AddLabel(qint64 AMessage, qint64 AMailbox)
    {
        FDb->Run("insert into labels values (?, ?)", {AMessage, AMailbox});
    }

    // Closes the database, so the scanner sees every row.
    void Close() { FDb.reset(); }

private:
    QString FVersionFolder;
    bool FModern = true;
    std::unique_ptr<TFixtureDb> FDb;
    QMap<qint64, QString> FFolders;
    qint64 FNextRow = 100;
};

// The script that lists Mail's accounts.
inline const QString kAccountsScript = QStringLiteral(
    "tell application \"Mail\"\n"
    "  set sResult to \"\"\n"
    "  set sLineBreak to (character id 10)\n"
    "  repeat with aCurrentAccount in every account\n"
    "    set sResult to sResult & name of aCurrentAccount & \"=\" & id of aCurrentAccount & sLineBreak\n"
    "  end repeat\n"
    "  return sResult\n"
    "end tell");

// Mail's answers to the scripts the scanner sends before any action.
inline void AnswerAppleMailBasics(TFakeMailApp& AApp, const QString& AVersion = QStringLiteral("16.0"))
{
    AApp.Answers.insert(QStringLiteral("tell application \"Mail\"\nreturn version\nend tell"), AVersion);
    AApp.Answers.insert(kAccountsScript,
        QStringLiteral("Work=ACC-WORK\nHome=ACC-HOME\n"));
    AApp.Answers.insert(QStringLiteral("tell application \"Mail\"\nreturn name of trash mailbox\nend tell"),
                        QStringLiteral("Deleted Messages"));
}

} // namespace mail_test
