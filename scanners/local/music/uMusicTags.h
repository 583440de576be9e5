#pragma once

#include "uAudioStream.h"
#include "uScanTypes.Options.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

class IScanHost;
class TContentHandle;

// The playing time in seconds of a stream of LengthBytes bytes: bytes per
// second are frequency x channels x 1 for 8-bit samples, x 4 for
// floating-point ones, else x 2. None when that product is not positive.
std::optional<double> DurationFromBytes(std::int64_t LengthBytes, const TAudioStreamInfo& Info);

// The descriptive tags of one audio file (title, artist, album, track, year,
// genre, read with TagLib) with its bit rate and playing time (FFmpeg),
// formatted for hints. Every value is a text, empty when unknown.
//
// A record is bound to a file by SetFileName and read once, on the first
// question (or EnsureRead), under its own lock, so the workers that prepare
// and compare items may ask it at the same time. A failed read is kept with
// its reason and not tried again until another file name is set. The file
// is read through a descriptor its caller checked, or else opened by its
// name through the content opener (a regular file only, links followed).
class TMusicTagsInfo final
{
public:
    TMusicTagsInfo() = default;
    TMusicTagsInfo(const TMusicTagsInfo&) = delete;
    TMusicTagsInfo& operator=(const TMusicTagsInfo&) = delete;

    // A different name (exact comparison) empties the record and unbinds it
    // from what was read; the same name changes nothing.
    void SetFileName(const QString& Name);
    QString FileName() const;
    // Reads the file unless this was done for the current name.
    void EnsureRead() const;
    // The same, reading the open file AContent (the current name's file); a
    // file without audio the decoder can open counts among what the scan
    // ACountIn runs left out, when it is given.
    void EnsureRead(const TContentHandle& AContent, IScanHost* ACountIn = nullptr) const;

    // Whether the current file was read (or there was no file to read).
    bool Initialized() const;
    // Why the last read failed; empty after a successful one.
    QString Error() const;
    // The last read found no audio the decoder can open (logged as a
    // "File stream error"): the file's fingerprint cannot be made either.
    bool NoAudioStream() const;

    QString Album() const;
    QString Artist() const;
    QString BitRate() const;   // "<whole kbps> kbps"
    QString Duration() const;  // FormatDuration of the playing time
    QString Genre() const;
    QString Title() const;
    QString Track() const;
    QString Year() const;
    // The value of one of the eight music tags.
    QString Value(TMusicFlag Tag) const;

    // One "<translated label>: <value>" line per non-empty value, in the
    // order Album, Artist, Bitrate, Duration, Genre, Title, Track, Year.
    QString ToString() const;

    // The bucket key of the selected tags, in the order Album, Artist,
    // BitRate, Duration, Genre, Title, Track, Year, each as "[" + value + "]"
    // in double quotes, with the letters A to Z lower-cased, as the tag test
    // ignores their case. Empty (no key) when no tag is selected or a selected
    // value is empty: such an item can match nothing by its tags.
    QString TagKey(const TMusicScanTags& Selected) const;
    // The tag test: some tag is selected, and every selected value is
    // non-empty here and equal in Other, letter case of A to Z aside.
    bool SameTags(const TMusicTagsInfo& Other, const TMusicScanTags& Selected) const;

private:
    struct TValues
    {
        QString Year, Genre, Track, Title, Duration, BitRate, Artist, Album, Error;
    };

    void Read(const TContentHandle* AContent, IScanHost* ACountIn) const;  // under FLock
    QString Get(QString TValues::*Field) const;

    mutable std::mutex FLock;
    QString FFileName;
    mutable bool FInitialized = false;
    mutable TValues FValues;
};
