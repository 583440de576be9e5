#include "Codecs.Module.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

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

// The caller's open file, read only, with a position of its own (pread):
// TagLib reads the file that was checked, never a name. The name only tells
// TagLib the format by its extension.
class TDescriptorStream final : public TagLib::IOStream
{
public:
    TDescriptorStream(int Handle, QByteArray Name) : FHandle(Handle), FName(std::move(Name))
    {
        struct stat st {};
        FLength = ::fstat(FHandle, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }

    TagLib::FileName name() const override { return FName.constData(); }

    TagLib::ByteVector readBlock(unsigned long Length) override
    {
        const long size = length();
        if (FPos >= size)
            return {};
        TagLib::ByteVector data(static_cast<unsigned>(std::min<long>(static_cast<long>(Length), size - FPos)), 0);
        unsigned done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(FHandle, data.data() + done, data.size() - done, FPos + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<unsigned>(n);
        }
        data.resize(done);
        FPos += done;
        return data;
    }

    // Nothing is ever written.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return FHandle >= 0; }

    void seek(long Offset, Position Whence) override
    {
        switch (Whence) {
        case Beginning:
            FPos = Offset;
            break;
        case Current:
            FPos += Offset;
            break;
        case End:
            FPos = length() + Offset;
            break;
        }
        FPos = std::max<long>(FPos, 0);
    }

    long tell() const override { return FPos; }

    long length() override { return FLength; }

private:
    int FHandle;
    QByteArray FName;
    long FLength = 0;
    long FPos = 0;
};

} // namespace

bool ReadMusicTags(int Handle, const QString& Name, TMusicTagValues& Values)
{
    std::lock_guard guard(TagLibLock());
    TDescriptorStream stream(Handle, QFile::encodeName(Name));
    const TagLib::FileRef file(&stream, false);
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
