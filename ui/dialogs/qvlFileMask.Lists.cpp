// The default file-mask lists, exactly as the application ships them.

#include "qvlFileMask.h"

namespace FileMaskLists {

namespace {

// clang-format off
const char* const kMusicList[] = {
    "MPEG-2 Advanced Audio Coding | *.AAC",
    "Dolby Digital AC-3 | *.AC3",
    "Audio Interchange File | *.AIFF",
    "Monkey's Audio | *.APE",
    "AU Audio File | *.AU",
    "Direct Stream Digital | *.DSD",
    "Free Lossless Audio Codec | *.FLAC",
    "MPEG-4 Audio, iTunes | *.M4A",
    "MPEG-4 Protected | *.M4P",
    "MIDI-sequention Sound | *.MID",
    "Music module format encapsulator | *.MO3",
    "MPEG Audio Layer II | *.MP2",
    "MPEG Audio Layer III | *.MP3",
    "mp3PRO | *.MP3PRO",
    "Musepack | *.MPC",
    "Ogg Vorbis | *.OGG",
    "Real Audio | *.RA",
    "Real Media | *.RM",
    "The True Audio | *.TTA",
    "Waveform Audio | *.WAV",
    "WebM and Matroska | *.WEBM",
    "Windows Media Audio | *.WMA",
};

// The dialog returns the text after the bar to its caller and later looks for that same text, as
// one unbroken piece, in what the caller passes in. Changing or reordering a group's masks
// therefore means that a caller's text holding the former masks no longer ticks the entry.
const char* const kArchiveFiles =
    "Archive Files | *.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;*.GZ;"
    "*.UHA;*.ZIP;*.ZIPX;";

const char* const kDocuments =
    "Documents | *.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;"
    "*.PPTX;*.DOC;*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;";

const char* const kPictures =
    "Pictures | "
    "*.3FR;*.AI;*.ANI;*.APNG;*.ARI;*.ARW;*.ASTC;*.AVCI;*.AVCS;*.AVIF;*.AVIFS;*.AXR;*.BAY;*.BMP;*.BW;*.CAP;"
    "*.CDR;*.CIN;*.CPT;*.CR2;*.CR3;*.CRW;*.CUR;*.DCM;*.DCR;*.DCS;*.DCX;*.DDS;*.DIB;*.DIC;*.DICOM;*.DJVU;"
    "*.DNG;*.DRF;*.DXO;*.EIP;*.EMF;*.ERF;*.EXIF;*.EXR;*.FFF;*.FITS;*.GIF;*.HDP;*.HDR;*.HEIC;*.HEICS;*.HEIF;"
    "*.HEIFS;*.HIF;*.ICNS;*.ICO;*.ICON;*.IFF;*.IIQ;*.J2C;*.J2K;*.JFIF;*.JIF;*.JP2;*.JPC;*.JPE;*.JPEG;*.JPF;"
    "*.JPG;*.JPS;*.JXL;*.JXR;*.K25;*.KDC;*.KTX;*.MEF;*.MNG;*.MOS;*.MPO;*.MRW;*.NEF;*.NRW;*.ORF;*.ORI;*.PBM;"
    "*.PCD;*.PCT;*.PCX;*.PDD;*.PEF;*.PGM;*.PIC;*.PICT;*.PNG;*.PNM;*.PNS;*.PPM;*.PSB;*.PSD;*.PSP;*.PTX;*.PVR;"
    "*.PXN;*.QTIF;*.RAF;*.RAW;*.RGB;*.RLE;*.RW2;*.RWL;*.SGI;*.SID;*.SR2;*.SRF;*.SRW;*.SVG;*.SVGZ;*.TGA;*.TIF;"
    "*.TIFF;*.V2;*.WBMP;*.WDP;*.WEBP;*.WMF;*.WMP;*.X3F;*.XCF;*.XPM;*.XWD;*.YUV;";

// "*.MP2" stands both here and in the music list, so ticking either group covers it.
const char* const kVideoFiles =
    "Video Files | *.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;"
    "*.DIVX;*.XVID;*.M2TS;";

const char* const kWebFiles = "Web Files | *.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS;*.JSP;";
// clang-format on

// "Music Files | " and every mask of the music list, each followed by ";".
QString MusicFilesEntry()
{
    // Derived from MusicList, so a mask added there reaches this group too. The result runs "Music
    // Files | *.AAC;*.AC3;" and so on up to "*.WMA;".
    QString masks;
    for (const QString& entry : MusicList())
        masks += MasksOf(entry) + QLatin1Char(';');
    return QStringLiteral("Music Files | ") + masks;
}

// The order here is the order on screen, and also the order in which the masks of ticked entries
// are joined.
QStringList Groups()
{
    return {QString::fromLatin1(kArchiveFiles), QString::fromLatin1(kDocuments), MusicFilesEntry(),
            QString::fromLatin1(kPictures), QString::fromLatin1(kVideoFiles), QString::fromLatin1(kWebFiles)};
}

} // namespace

const QStringList& MusicList()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const QStringList list = [] {
        QStringList entries;
        for (const char* entry : kMusicList)
            entries << QString::fromLatin1(entry);
        return entries;
    }();
    return list;
}

const QStringList& ExcludeDefault()
{
    // Holds its own copy of the groups, separate from the one inside IncludeDefault.
    static const QStringList list = Groups();
    return list;
}

const QStringList& IncludeDefault()
{
    // The dialog recognises the entry that rules out the others by its "*.*" text, and Restore
    // Defaults ticks it by the same text, so both depend on this spelling.
    static const QStringList list = QStringList{QStringLiteral("Any File | *.*")} + Groups();
    return list;
}

} // namespace FileMaskLists
