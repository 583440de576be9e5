/*
 * Finds the installed applications that can open a given file and builds the command line that
 * starts one of them. ApplicationsFor collects the file's MIME types, walks the .desktop files of
 * the standard application folders and keeps the visible entries that list one of those types. An
 * entry is kept only if CommandLineFor can turn its Exec text into a command for this file, so
 * both share one reading of Exec. Nothing is cached: each call reads the folders again.
 */
#include "Common.DesktopApps.Linux.h"

#include "Common.InputFile.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace CommonDesktopApps {

namespace {

// Far beyond any launcher's description, which is read whole.
constexpr qint64 MaxDesktopFileSize = 1 << 20;

// The [Desktop Entry] group of a .desktop file: key to raw value.
QHash<QString, QString> ReadDesktopEntry(const QString& AFile)
{
    QHash<QString, QString> entry;
    const std::optional<QByteArray> text = ReadRegularFile(AFile, MaxDesktopFileSize);
    if (!text)
        return entry;
    bool inEntry = false;
    for (const QByteArray& raw : text->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header turns reading off, so the Exec or Name of a later group
            // cannot replace the one of the main entry.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        entry.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// The types the file is of, its own first. A regular file's content is
// looked at through the content opener only.
QSet<QString> TypesOf(const QString& APath)
{
    // A launcher often names only a general type: one that lists text/plain is still matched by a
    // C source file, because text/plain is among that type's ancestors.
    const QMimeType type = MimeTypeOfFile(APath);
    QSet<QString> types{type.name()};
    for (const QString& name : type.allAncestors())
        types.insert(name);
    for (const QString& alias : type.aliases())
        types.insert(alias);
    return types;
}

} // namespace

QList<TDesktopApplication> ApplicationsFor(const QString& APath)
{
    const QSet<QString> types = TypesOf(APath);
    QList<TDesktopApplication> found;
    QSet<QString> seen;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The ID: the path below the folder with "/" turned into "-".
            QString id = file.mid(folder.size() + 1);
            // For folder "/usr/share/applications", the file
            // "/usr/share/applications/kde/foo.desktop" gets the ID "kde-foo.desktop".
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            // Recorded before the entry is read, so the first folder that has an ID decides: an
            // entry there with Hidden=true also masks a file of the same ID in later folders.
            seen.insert(id);
            const QHash<QString, QString> entry = ReadDesktopEntry(file);
            if (entry.value(QStringLiteral("Type")) != QLatin1String("Application")
                || entry.value(QStringLiteral("Hidden")) == QLatin1String("true")
                || entry.value(QStringLiteral("NoDisplay")) == QLatin1String("true"))
                continue;
            const QStringList mimeTypes =
                entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            const bool handles = std::any_of(mimeTypes.begin(), mimeTypes.end(),
                                             [&](const QString& type) { return types.contains(type.trimmed()); });
            const QString exec = entry.value(QStringLiteral("Exec"));
            if (!handles || exec.isEmpty() || CommandLineFor(exec, APath).isEmpty())
                continue;
            found.push_back({id, entry.value(QStringLiteral("Name"), id), exec});
        }
    }
    std::sort(found.begin(), found.end(), [](const TDesktopApplication& A, const TDesktopApplication& B) {
        return QString::localeAwareCompare(A.Name, B.Name) < 0;
    });
    return found;
}

// Works in two passes, split first and codes second, so a path with blanks stays one argument. For
// "/tmp/a b", the text app --title "x y" %U gives app, --title, x y, /tmp/a b. An empty list means
// the text is unusable.
QStringList CommandLineFor(const QString& AExec, const QString& APath)
{
    // Split: blanks separate arguments; inside double quotes a backslash
    // escapes the next character.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (qsizetype i = 0; i < AExec.size(); ++i) {
        const QChar c = AExec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < AExec.size())
                word += AExec.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('"')) {
            // The opening quote itself starts a word; quoted characters don't set inWord, so
            // without this a quoted word would be lost at the next blank.
            quoted = inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // A quote that is never closed rejects the whole text.
    if (quoted)
        return {};
    if (inWord)
        words << word;

    QStringList command;
    bool fileGiven = false;
    for (const QString& w : words) {
        static const QStringList fileCodes{QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"),
                                           QStringLiteral("%U")};
        if (fileCodes.contains(w)) {
            if (!fileGiven)
                command << APath;
            // Later file codes add nothing, so the path is passed once.
            fileGiven = true;
            continue;
        }
        // Any other code is dropped; "%%" is a plain "%".
        QString arg;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (w.at(i) == QLatin1Char('%') && i + 1 < w.size()) {
                if (w.at(i + 1) == QLatin1Char('%'))
                    arg += QLatin1Char('%');
                // Skips the code's letter: "50%%" becomes "50%", and "%i" leaves nothing and is
                // dropped below. A single "%" at the end of a word is kept.
                ++i;
                continue;
            }
            arg += w.at(i);
        }
        if (!arg.isEmpty())
            command << arg;
    }
    // Tested before the path is appended; otherwise an Exec of just "%i" would make the file
    // itself the program.
    if (command.isEmpty())
        return {};
    if (!fileGiven)
        command << APath;
    return command;
}

} // namespace CommonDesktopApps
