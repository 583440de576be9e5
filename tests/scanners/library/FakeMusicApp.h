#pragma once

// The Music application as the script runner would reach it: it takes the
// exact script texts the scanner sends, reads the string literals back the
// way the script interpreter does, and answers from an in-memory track table.
// Any other text is a script error, so a source that differs by one byte
// fails the test that sends it.

#include "Common.ScriptRunner.h"

#include <QRegularExpression>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace library_test {

struct TFakeTrack
{
    int Id = 0;
    QString Path;
    QString Album;
    QString Name;
};

class TFakeMusicApp final : public IScriptRunner
{
public:
    QString Version = QStringLiteral("1.4.5");
    std::vector<TFakeTrack> Tracks;
    // When set, a delete answers this error instead of deleting.
    std::optional<QString> DeleteError;

    bool Execute(const QString& Source, QString& Output) override
    {
        std::lock_guard guard(FLock);
        FSources << Source;
        static const QString head = QStringLiteral("tell application \"Music\"\n");
        static const QString tail = QStringLiteral("\nend tell");
        if (!Source.startsWith(head) || !Source.endsWith(tail))
            return Fail(Output);
        return Answer(Source.mid(head.size(), Source.size() - head.size() - tail.size()), Output);
    }

    QStringList Sources() const
    {
        std::lock_guard guard(FLock);
        return FSources;
    }
    void ClearSources()
    {
        std::lock_guard guard(FLock);
        FSources.clear();
    }
    const TFakeTrack* Find(int AId) const
    {
        for (const TFakeTrack& track : Tracks)
            if (track.Id == AId)
                return &track;
        return nullptr;
    }

    // The texts the library lists itself with.
    static QString AlbumsSource();
    static QString TracksSource();

private:
    static bool Fail(QString& AOutput)
    {
        AOutput = QStringLiteral("{NSAppleScriptErrorNumber = -2741; NSAppleScriptErrorMessage = \"Syntax Error\";}");
        return false;
    }
    static bool NotFound(QString& AOutput)
    {
        AOutput = QStringLiteral("{NSAppleScriptErrorNumber = -1728; NSAppleScriptErrorMessage = \"Can't get track.\";}");
        return false;
    }
    static QString Literal() { return QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"); }
    static QString Unescape(QString AText)
    {
        static const QRegularExpression escape(QStringLiteral(R"re(\\(.))re"));
        return AText.replace(escape, QStringLiteral("\\1"));
    }

    // "file track id N" or "(first file track whose location is (POSIX file "P" as alias))".
    TFakeTrack* Track(const QString& AReference)
    {
        static const QRegularExpression byId(QStringLiteral("^file track id (\\d+)$"));
        static const QRegularExpression byLocation(
            QStringLiteral("^\\(first file track whose location is \\(POSIX file ") + Literal()
            + QStringLiteral(" as alias\\)\\)$"));
        if (const auto m = byId.match(AReference); m.hasMatch()) {
            for (TFakeTrack& track : Tracks)
                if (track.Id == m.captured(1).toInt())
                    return &track;
        } else if (const auto l = byLocation.match(AReference); l.hasMatch()) {
            for (TFakeTrack& track : Tracks)
                if (track.Path == Unescape(l.captured(1)))
                    return &track;
        }
        return nullptr;
    }

    bool Answer(const QString& ABody, QString& AOutput)
    {
        if (ABody == u"return version") {
            AOutput = Version;
            return true;
        }
        if (ABody == AlbumsSource()) {
            // The list holds each name with its divider, so "does not
            // contain" never finds one: a name comes once per track.
            for (const TFakeTrack& track : Tracks)
                AOutput += track.Album + QChar(13);
            return true;
        }
        if (ABody == TracksSource()) {
            for (const TFakeTrack& track : Tracks)
                AOutput += QString::number(track.Id) + QChar(8) + track.Path + QChar(8) + track.Album + QChar(8)
                           + track.Name + QChar(13);
            return true;
        }
        static const QRegularExpression remove(QStringLiteral("^set aTrack to (.+)\ndelete aTrack$"));
        static const QRegularExpression set(QStringLiteral("^set aTrack to (.+)\nset (album|name) of aTrack to ")
                                            + Literal() + QStringLiteral("\nreturn \"\"$"));
        static const QRegularExpression add(QStringLiteral("^set aTrack to add \\(POSIX file ") + Literal()
                                            + QStringLiteral("\\)\nreturn \\(id of aTrack\\) as string$"));
        if (const auto m = remove.match(ABody); m.hasMatch()) {
            if (DeleteError) {
                AOutput = *DeleteError;
                return false;
            }
            TFakeTrack* track = Track(m.captured(1));
            if (!track)
                return NotFound(AOutput);
            Tracks.erase(Tracks.begin() + (track - Tracks.data()));
            return true;
        }
        if (const auto m = set.match(ABody); m.hasMatch()) {
            TFakeTrack* track = Track(m.captured(1));
            if (!track)
                return NotFound(AOutput);
            (m.captured(2) == u"album" ? track->Album : track->Name) = Unescape(m.captured(3));
            return true;
        }
        if (const auto m = add.match(ABody); m.hasMatch()) {
            const QString path = Unescape(m.captured(1));
            TFakeTrack track{++FLastId, path, QString(), path.mid(path.lastIndexOf(u'/') + 1)};
            Tracks.push_back(track);
            AOutput = QString::number(track.Id);
            return true;
        }
        return Fail(AOutput);
    }

    mutable std::mutex FLock;
    QStringList FSources;
    int FLastId = 1000;
};

// Written out here as the library's scripts read, not taken from the scanner.
inline QString TFakeMusicApp::AlbumsSource()
{
    return QStringLiteral(
        "set aDivider to (character id 13)\n"
        "set aAlbums to {}\n"
        "repeat with aTrack in every file track\n"
        "  set aAlbumName to aTrack's album\n"
        "  if aAlbums does not contain aAlbumName then\n"
        "    set end of aAlbums to aAlbumName & aDivider\n"
        "  end if\n"
        "end repeat\n"
        "return aAlbums as text\n");
}

inline QString TFakeMusicApp::TracksSource()
{
    return QStringLiteral(
        "set aTrackDivider to (character id 13)\n"
        "set aPropDivider to (character id 8)\n"
        "set aTracks to {}\n"
        "repeat with aTrack in every file track\n"
        "  set aID to aTrack's id as string\n"
        "  set aPath to POSIX path of (aTrack's location as string)\n"
        "  set aAlbum to aTrack's album as string\n"
        "  set aName to aTrack's name as string\n"
        "  set end of aTracks to aID & aPropDivider & aPath & aPropDivider & aAlbum & aPropDivider & aName & "
        "aTrackDivider\n"
        "end repeat\n"
        "return aTracks as text");
}

} // namespace library_test
