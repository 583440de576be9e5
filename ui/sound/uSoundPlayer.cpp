/*
 * Plays sound files through Qt Multimedia and keeps playback failures away from the code that
 * asked for the sound. CreateMediaSoundPlayer hands out the player behind the ISoundPlayer
 * interface, and PlayStatusSound starts a file on whichever player it is given. Failures arrive by
 * two routes: an exception from Play is caught and logged on the spot, while a media error comes
 * later by signal, is logged and is passed to ReportError.
 */
#include "uSoundPlayer.h"

#include "Common.AppLog.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

#include <stdexcept>

namespace {

class TMediaSoundPlayer final : public ISoundPlayer
{
public:
    TMediaSoundPlayer()
    {
        FPlayer.setAudioOutput(&FOutput);
        // Decoding fails after Play has returned: the player reports it here.
        QObject::connect(&FPlayer, &QMediaPlayer::errorOccurred, &FPlayer,
                         [this](QMediaPlayer::Error, const QString& AText) {
                             AppLog().WriteLogException(QStringLiteral("Failed to play sound: ") + FFileName,
                                                        std::runtime_error(AText.toStdString()));
                             // Stopped first, so whoever handles ReportError finds the player
                             // already idle.
                             FPlayer.stop();
                             ReportError(AText);
                         });
    }

    void Play(const QString& AFileName) override
    {
        // Kept for the error handler, whose signal carries the error text but not the file.
        FFileName = AFileName;
        FPlayer.setSource(QUrl::fromLocalFile(AFileName));
        FPlayer.play();
    }

    void Stop() override { FPlayer.stop(); }

private:
    QAudioOutput FOutput;   // outlives the player that plays through it
    QMediaPlayer FPlayer;
    QString FFileName;
};

} // namespace

std::unique_ptr<ISoundPlayer> CreateMediaSoundPlayer()
{
    return std::make_unique<TMediaSoundPlayer>();
}

void PlayStatusSound(ISoundPlayer& APlayer, const QString& AFileName)
{
    // An empty name, a missing file or a folder means no sound, without a log entry.
    if (AFileName.isEmpty() || !QFileInfo(AFileName).isFile())
        return;
    try {
        APlayer.Play(AFileName);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to play sound: ") + AFileName, e);
        APlayer.Stop();
    } catch (...) {
        AppLog().WriteLogException(QStringLiteral("Failed to play sound: ") + AFileName,
                                   std::runtime_error("Unknown exception"));
        APlayer.Stop();
    }
}
