#pragma once

// What both mail stores need to read them safely: one read-only database
// connection per thread, paths checked to stay inside the store, message
// parsing, and the small hashes the fingerprints are made of. Everything a
// store holds is treated as outside input.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
class TSqliteStatement;

// FNV-1a, 32 bits, over the text's UTF-16 little-endian bytes, as eight
// upper-case hexadecimal digits.
QString FNV1a32Hex(const QString& AText);

// The MD5 of a file's bytes as 32 lower-case hexadecimal digits; empty when
// the file cannot be read: it is no regular file (a pipe is never waited
// at), or it grows while it is read.
QString FileMD5Hex(const QString& AFileName);

// A message or data file of a store is read whole, within this bound.
inline constexpr qint64 MaxMessageFileSize = qint64(256) << 20;

// The bytes of a store's message file (links followed): nothing for a file
// that is missing, no regular file or larger than MaxMessageFileSize; all
// but a missing one are logged as a warning naming the message AEntryID.
std::optional<QByteArray> ReadMessageFile(const QString& AFileName, const QString& AEntryID);

// One UTF-8-aware percent decode; the text unchanged when it is not valid
// UTF-8 once decoded.
QString MailUrlDecode(const QString& AText);

// A LIKE pattern's literal part: "%", "_" and the escape "\" escaped, for a
// statement that says ESCAPE '\'.
QString EscapeLikePattern(const QString& AText);

// Whether a path component read from a store may be used as one: not empty,
// not "." or "..", without "/" or a NUL.
bool IsSafePathComponent(const QString& AText);

// Whether APath, with every link resolved, lies inside ARoot (also resolved).
// False when either does not exist.
bool IsResolvedInsideFolder(const QString& ARoot, const QString& APath);

// A read-only connection to a store's database. Never writes: the file is
// opened with mode=ro, so a damaged or foreign file cannot be changed.
class TStoreDatabase final
{
public:
    explicit TStoreDatabase(const QString& APath);
    ~TStoreDatabase();
    TStoreDatabase(const TStoreDatabase&) = delete;
    TStoreDatabase& operator=(const TStoreDatabase&) = delete;

    bool IsOpen() const { return FDb != nullptr; }
    const QString& Path() const { return FPath; }
    const QString& Error() const { return FError; }
    sqlite3* Handle() const { return FDb; }

private:
    sqlite3* FDb = nullptr;
    QString FPath;
    QString FError;
};

// The calling thread's connection of one store kind, opened on first use and
// kept for the thread's life. A new generation (a new scan) or another path
// opens it again, so a store replaced between scans is read afresh. A failure
// to open is logged once per connection with AFailureText.
enum class TStoreKind { AppleMail, Outlook };
TStoreDatabase& StoreConnection(TStoreKind AKind, const QString& APath, const char* AFailureText);
// Makes every thread open its store connections anew on their next use.
void NewStoreGeneration();

// A message as the mail scanners read it.
struct TParsedMessage
{
    struct TTextPart
    {
        QString ContentType;  // "text/plain", lower case
        QString Text;
    };
    struct TAttachment
    {
        QString Name;      // the content type's name parameter
        QString FileName;  // the disposition's file name
        int Index = 0;     // among the message's parts, depth first
    };
    bool HasParts = false;       // the message body is multipart
    QString Body;                // the text of a single-part text body
    std::vector<TTextPart> TextParts;
    std::vector<TAttachment> Attachments;
};

// Parses a whole message with GMime; none when it is not a message at all.
std::optional<TParsedMessage> ParseMessage(const QByteArray& AData);

// The text inside the first element named ATag, its scripts, styles and tags
// removed, the common entities decoded and white space folded.
QString HtmlToText(const QString& AHtml, const QString& ATag);

// Runs the lines AScript inside a tell block of AApplication; a failure is
// logged at error level as AFailureText followed by the reason.
bool RunApplicationScript(const QString& AApplication, const QString& AScript, QString& AOutput,
                          const QString& AFailureText);
