/*
 * Opens paths through a local TContentHandle and passes the result on as a raw descriptor, an open
 * QFile, bytes or a MIME type. The descriptor function reports failure in errno, while the QFile
 * and byte readers build a text with RefusalText and Fail. The MIME lookup reports no error and
 * falls back to a weaker guess.
 */
#include "Common.InputFile.h"

#include "Common.ContentHandle.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>

#include <unistd.h>

namespace {

// Returns false in every case, so a bool caller can set the text and leave in one statement.
bool Fail(QString* AError, const QString& AText)
{
    if (AError)
        *AError = AText;
    return false;
}

// The text the readers of outside files have always given.
QString RefusalText(const QString& AFileName, const TContentHandle& AFile)
{
    if (AFile.Refused())
        return AFileName + QStringLiteral(" is not a regular file");
    return QStringLiteral("Cannot open ") + AFileName + QStringLiteral(": ") + AFile.Reason();
}

} // namespace

int OpenRegularDescriptor(const QByteArray& ANativePath, bool AFollowLinks)
{
    TContentHandle file(ANativePath, TContentIdentity{.FollowLinks = AFollowLinks});
    if (!file.IsOpen()) {
        errno = file.Refused() ? EINVAL : file.Error();
        return -1;
    }
    // Release hands the descriptor to the caller, who must close it.
    return file.Release();
}

bool OpenRegularFile(QFile& AFile, const QString& AFileName, QString* AError)
{
    TContentHandle file(AFileName, TContentIdentity{.FollowLinks = true});
    if (!file.IsOpen())
        return Fail(AError, RefusalText(AFileName, file));
    const int handle = file.Release();
    // AutoCloseHandle makes AFile the owner once open succeeds; until then the released handle
    // belongs to nobody else, so the failure branch closes it.
    if (!AFile.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return Fail(AError, QStringLiteral("Cannot open ") + AFileName + QStringLiteral(": ") + AFile.errorString());
    }
    return true;
}

std::optional<QByteArray> ReadRegularFile(const QString& AFileName, qint64 AMaxSize, QString* AError)
{
    TContentHandle file(AFileName, TContentIdentity{.FollowLinks = true});
    if (!file.IsOpen()) {
        Fail(AError, RefusalText(AFileName, file));
        return std::nullopt;
    }
    QString why;
    std::optional<QByteArray> data = file.ReadAll(AMaxSize, &why);
    if (!data)
        Fail(AError, AFileName + QLatin1Char(' ') + why);
    return data;
}

QMimeType MimeTypeOfFile(const QString& APath)
{
    const QMimeDatabase database;
    const QFileInfo info(APath);
    if (info.isFile()) {
        const TContentHandle content(APath, TContentIdentity{.FollowLinks = true});
        QFile file;
        if (content.OpenQFile(file))
            return database.mimeTypeForFileNameAndData(APath, &file);
        // MatchExtension goes by the name alone, so a file that could not be opened is not opened
        // again here.
        return database.mimeTypeForFile(APath, QMimeDatabase::MatchExtension);
    }
    return database.mimeTypeForFile(info);
}
