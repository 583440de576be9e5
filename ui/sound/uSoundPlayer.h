#pragma once

#include <QString>

#include <functional>
#include <memory>

// Plays the status sounds of a scan. The window holds one; tests put a fake in.
class ISoundPlayer
{
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing the file; may raise when it cannot.
    virtual void Play(const QString& AFileName) = 0;
    virtual void Stop() = 0;
    // Told the reason when a file fails after Play has returned (decoding
    // runs later); empty: nobody listens.
    virtual void SetOnError(std::function<void(const QString& AReason)> AHandler) { FOnError = std::move(AHandler); }

protected:
    void ReportError(const QString& AReason)
    {
        if (FOnError)
            FOnError(AReason);
    }

private:
    std::function<void(const QString&)> FOnError;
};

// The player over Qt Multimedia. A file that fails to play is logged as
// "Failed to play sound: " + its name.
std::unique_ptr<ISoundPlayer> CreateMediaSoundPlayer();

// Plays AFileName when it names an existing file; a failure is logged as
// "Failed to play sound: " + the file name and stops the player.
void PlayStatusSound(ISoundPlayer& APlayer, const QString& AFileName);
