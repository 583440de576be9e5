/*
 * Shared groundwork for reading mail stores: hashes, name and path checks, size-capped message
 * files, read-only SQLite connections, MIME parsing, HTML reduced to text and AppleScript runs.
 * Failures come back as an empty string, false, nullopt or a connection that is not open, and
 * several are logged here, so callers have to test what they get. Connections are kept per thread
 * and store kind; the generation counter is the state threads share, and raising it makes each
 * thread reopen at its next StoreConnection call. Parsed messages own copies of their text, so
 * nothing of GMime outlives ParseMessage.
 */
#include "uMailStore.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.ScriptRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <map>
#include <mutex>

// ---- Small hashes and texts ----------------------------------------------------

QString FNV1a32Hex(const QString& AText)
{
    // Each UTF-16 unit goes in low byte first, whatever the byte order of the machine, so "A"
    // feeds 0x41 and then 0x00; hashing its UTF-8 bytes would give another value. The product
    // wraps at 32 bits, as FNV requires. Empty text yields the start value, "811C9DC5".
    std::uint32_t hash = 2166136261u;
    for (const QChar c : AText) {
        const char16_t unit = c.unicode();
        for (const std::uint8_t byte : {std::uint8_t(unit & 0xFF), std::uint8_t(unit >> 8)}) {
            hash ^= byte;
            hash *= 16777619u;
        }
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0')).toUpper();
}

// Gives 32 lowercase hex digits, or an empty string when the file cannot be opened or read to its
// end. An empty file still has a digest, so an empty result always means failure.
QString FileMD5Hex(const QString& AFileName)
{
    TContentHandle file(AFileName, TContentIdentity{.FollowLinks = true});
    if (!file.IsOpen())
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return {};
    // The bytes it had when it was opened: one that grows on is no
    // attachment at rest, and is never read without end.
    const auto size = static_cast<std::uint64_t>(file.Stat().st_size);
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t count = file.Read(buffer.data(), buffer.size());
        // A file of 100 bytes at opening that yields 150 is given up once the position passes 100,
        // and no digest of a half-written file is returned.
        if (count < 0 || file.Position() > size)
            return {};
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(count));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), int(length)).toHex());
}

// A file that does not exist returns nullopt without a log line; any other failure to open or
// read, a file over MaxMessageFileSize included, is logged as a warning with its entry ID.
std::optional<QByteArray> ReadMessageFile(const QString& AFileName, const QString& AEntryID)
{
    TContentHandle file(AFileName, TContentIdentity{.FollowLinks = true});
    if (!file.IsOpen() && file.Error() == ENOENT)
        return std::nullopt;
    QString why = file.Reason();
    std::optional<QByteArray> data;
    if (file.IsOpen())
        data = file.ReadAll(MaxMessageFileSize, &why);
    if (!data)
        AppLog().WriteLog(QStringLiteral("Failed to read the message file of ID = ") + AEntryID + QStringLiteral(": ")
                              + why,
                          TLogLevel::Warnings);
    return data;
}

QString MailUrlDecode(const QString& AText)
{
    if (!AText.contains(QLatin1Char('%')))
        return AText;
    const QByteArray bytes = QByteArray::fromPercentEncoding(AText.toUtf8());
    // Invalid bytes decode to U+FFFD, which encodes back differently: "%FF" gives the byte FF but
    // returns as EF BF BD, so the text stays "%FF", while "%C3%A9" round-trips and becomes "é".
    const QString decoded = QString::fromUtf8(bytes);
    // Escapes that do not make UTF-8 leave the name as stored.
    if (decoded.toUtf8() != bytes)
        return AText;
    return decoded;
}

// Makes the text match literally inside a LIKE pattern: "50%_a" becomes "50\%\_a". SQLite has no
// default escape character, so the query must say ESCAPE '\'.
QString EscapeLikePattern(const QString& AText)
{
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result;
}

// Accepts one plain name to be joined to a folder. Only the exact names "." and ".." are refused,
// so "..a" passes; a NUL is refused because C file calls would end the path there.
bool IsSafePathComponent(const QString& AText)
{
    return !AText.isEmpty() && AText != QLatin1String(".") && AText != QLatin1String("..")
           && !AText.contains(QLatin1Char('/')) && !AText.contains(QChar(0));
}

bool IsResolvedInsideFolder(const QString& ARoot, const QString& APath)
{
    // Canonical paths have links and ".." resolved, and are empty for what does not exist, so a
    // missing root or file counts as outside.
    const QString root = QFileInfo(ARoot).canonicalFilePath();
    const QString path = QFileInfo(APath).canonicalFilePath();
    if (root.isEmpty() || path.isEmpty())
        return false;
    // The closing slash keeps "/a/mail2/x" from passing as inside "/a/mail"; a root of "/" already
    // ends with it. The root itself is not inside.
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// ---- Read-only connections -------------------------------------------------------

TStoreDatabase::TStoreDatabase(const QString& APath) : FPath(APath)
{
    // The URL form percent-encodes characters such as "?" and "#" in the path, which SQLite would
    // otherwise take for the start of the query or fragment.
    QUrl url = QUrl::fromLocalFile(APath);
    url.setQuery(QStringLiteral("mode=ro"));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(url.toEncoded().constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it carries the message and
        // must still be closed. Without one, the text comes from the result code.
        FError = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return;
    }
    // A store that is not a database fails here, not at its first query.
    char* error = nullptr;
    if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &error) != SQLITE_OK) {
        FError = QString::fromUtf8(error ? error : "not a database");
        sqlite3_free(error);
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 5000);
    // Stored only after both checks; the failing paths close the handle themselves, so the
    // destructor does not close it again.
    FDb = db;
}

TStoreDatabase::~TStoreDatabase()
{
    sqlite3_close(FDb);
}

namespace {

// Starts at 1 while a new TThreadConnection holds 0, so a fresh slot never looks current.
std::atomic<std::uint64_t> StoreGeneration{1};

struct TThreadConnection
{
    std::uint64_t Generation = 0;
    std::pair<dev_t, ino_t> File{0, 0};
    std::unique_ptr<TStoreDatabase> Database;
};

// Which file a path names now: a store replaced under the same name is
// another file, and a connection to the old one would read stale rows.
std::pair<dev_t, ino_t> FileIdentity(const QString& APath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(APath).constData(), &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

} // namespace

// Closes nothing itself: a connection belongs to its thread, which replaces it when it next asks
// for that store.
void NewStoreGeneration()
{
    StoreGeneration.fetch_add(1);
}

// The reference holds until this thread's next call for the same kind, which may replace the
// object. A failed open is returned too, so callers check IsOpen.
TStoreDatabase& StoreConnection(TStoreKind AKind, const QString& APath, const char* AFailureText)
{
    // A connection serves one thread; each is checked against the path, the
    // file and the generation on every use, so it carries no scan of its own.
    thread_local std::map<TStoreKind, TThreadConnection> connections;
    TThreadConnection& slot = connections[AKind];
    const std::uint64_t generation = StoreGeneration.load();
    // Taken before opening: if the store is replaced in between, the slot keeps the old identity
    // and the next call reopens it.
    const std::pair<dev_t, ino_t> file = FileIdentity(APath);
    // A failed connection stays in its slot, so an unreadable store is logged once, not at every
    // call, until its path, file or the generation changes. A missing file is {0, 0} each time and
    // compares equal.
    if (!slot.Database || slot.Generation != generation || slot.Database->Path() != APath || slot.File != file) {
        slot.Database = std::make_unique<TStoreDatabase>(APath);
        slot.Generation = generation;
        slot.File = file;
        if (!slot.Database->IsOpen())
            AppLog().WriteLogException(QString::fromLatin1(AFailureText), slot.Database->Error());
    }
    return *slot.Database;
}

// ---- Messages --------------------------------------------------------------------

namespace {

void InitGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// For strings GMime hands over: copies the text and frees the original. TextOf is for strings
// GMime still owns, which must not be freed.
QString TakeText(char* AText)
{
    const QString result = AText ? QString::fromUtf8(AText) : QString();
    g_free(AText);
    return result;
}

QString TextOf(const char* AText)
{
    return AText ? QString::fromUtf8(AText) : QString();
}

struct TWalk
{
    TParsedMessage* Message = nullptr;
    int Index = 0;
};

void VisitPart(GMimeObject*, GMimeObject* APart, gpointer AData)
{
    auto* walk = static_cast<TWalk*>(AData);
    if (!GMIME_IS_PART(APart))
        return;
    // Every leaf part takes a number, even one recorded nowhere; multipart containers take none.
    // With a text, an inline image and an attached PDF, the PDF gets index 2.
    const int index = walk->Index++;
    GMimePart* part = GMIME_PART(APart);
    // Tested before the text check, so an attached text file is listed as an attachment and its
    // content stays out of TextParts.
    if (g_mime_part_is_attachment(part)) {
        TParsedMessage::TAttachment attachment;
        attachment.Name = TextOf(g_mime_object_get_content_type_parameter(APart, "name"));
        attachment.FileName = TextOf(g_mime_object_get_content_disposition_parameter(APart, "filename"));
        attachment.Index = index;
        walk->Message->Attachments.push_back(attachment);
        return;
    }
    if (GMIME_IS_TEXT_PART(APart)) {
        TParsedMessage::TTextPart text;
        text.ContentType = TakeText(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(APart))).toLower();
        text.Text = TakeText(g_mime_text_part_get_text(GMIME_TEXT_PART(APart)));
        walk->Message->TextParts.push_back(text);
    }
}

template <typename T>
struct TUnref
{
    void operator()(T* AObject) const { if (AObject) g_object_unref(AObject); }
};
template <typename T>
using TGObject = std::unique_ptr<T, TUnref<T>>;

} // namespace

std::optional<TParsedMessage> ParseMessage(const QByteArray& AData)
{
    InitGMime();
    TGObject<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(AData.constData(), std::size_t(AData.size())));
    TGObject<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    TGObject<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return std::nullopt;
    TParsedMessage result;
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    // A multipart message fills TextParts and Attachments through VisitPart, a single text part
    // fills Body, and a single part of another type leaves all three empty.
    result.HasParts = body && GMIME_IS_MULTIPART(body);
    if (body && !result.HasParts && GMIME_IS_TEXT_PART(body))
        result.Body = TakeText(g_mime_text_part_get_text(GMIME_TEXT_PART(body)));
    if (result.HasParts) {
        TWalk walk{&result, 0};
        g_mime_message_foreach(message.get(), &VisitPart, &walk);
    }
    return result;
}

// Reduces the first ATag element to one line of plain text; empty when there is no such element
// with a closing tag.
QString HtmlToText(const QString& AHtml, const QString& ATag)
{
    const QString tag = QRegularExpression::escape(ATag);
    const QRegularExpression element(QStringLiteral("<%1[^>]*>(.*?)</%1>").arg(tag),
                                     QRegularExpression::CaseInsensitiveOption
                                         | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = element.match(AHtml);
    if (!match.hasMatch())
        return {};
    static const QRegularExpression scripts(QStringLiteral("<(script|style)[^>]*>.*?</\\1>"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = match.captured(1);
    // Scripts and styles go with their content first; once the tags were stripped, their code
    // would remain as text.
    text.remove(scripts);
    // Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as visible text
    // instead of being removed as a tag.
    text.remove(tags);
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // Runs last so that spaces made from "&nbsp;" collapse with their neighbours and line breaks.
    text.replace(spaces, QStringLiteral(" "));
    return text.trimmed();
}

bool RunApplicationScript(const QString& AApplication, const QString& AScript, QString& AOutput,
                          const QString& AFailureText)
{
    // The application name is filled in before AScript is appended, so a "%1" within the script is
    // left alone.
    const QString source = QStringLiteral("tell application \"%1\"\n").arg(AApplication) + AScript
                           + QStringLiteral("\nend tell");
    const bool ok = ExecuteAppleScript(source, AOutput);
    // On failure AOutput is logged behind the caller's text as the reason, and stays available to
    // the caller.
    if (!ok)
        AppLog().WriteLog(AFailureText + AOutput, TLogLevel::Errors);
    return ok;
}
