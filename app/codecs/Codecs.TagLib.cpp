#include "Codecs.Module.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <mutex>

namespace Codecs::Inside {

namespace {

// TagLib is not made for use from several threads at once; tag reads are
// short, so one lock for all of them costs little.
std::mutex& TagLibLock()
{
    static std::mutex lock;
    return lock;
}

// The first value of a tag property, or empty.
QString FirstValue(const TagLib::PropertyMap& Properties, const char* Key)
{
    const auto it = Properties.find(Key);
    if (it == Properties.end() || it->second.isEmpty())
        return {};
    return QString::fromUtf8(it->second.front().toCString(true));
}

} // namespace

bool ReadMusicTags(const QString& FileName, TMusicTagValues& Values)
{
    std::lock_guard guard(TagLibLock());
    const TagLib::FileRef file(QFile::encodeName(FileName).constData(), false);
    if (file.isNull() || !file.file())
        return false;
    const TagLib::PropertyMap properties = file.file()->properties();
    Values.Title = FirstValue(properties, "TITLE");
    Values.Artist = FirstValue(properties, "ARTIST");
    Values.Album = FirstValue(properties, "ALBUM");
    Values.Track = FirstValue(properties, "TRACKNUMBER");
    Values.Year = FirstValue(properties, "DATE");
    Values.Genre = FirstValue(properties, "GENRE");
    return true;
}

} // namespace Codecs::Inside
