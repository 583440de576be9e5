/*
 * Turns a path or file type into a square icon in three stages: the MIME database yields a list of
 * icon names, the installed themes are searched for a picture of one of them, and that picture is
 * centred on a transparent square. When the search or the decoding yields nothing, a page or
 * folder is drawn instead. Theme indexes are parsed on first use and kept for the life of the
 * process in a cache guarded by a mutex; the pictures themselves are looked up on disk at each
 * call. The order of the lists carries the priority throughout: names, themes and base folders are
 * each tried from the front.
 */
#include "uIconTheme.h"

#include "Common.ImageLoader.h"
#include "Common.InputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// One folder of a theme as its index.theme describes it.
struct TIconDirectory
{
    QString Path;  // absolute
    // Sizes are sides in pixels. ReadTheme keeps only folders with a positive Size; MinSize and
    // MaxSize matter to the Scalable kind alone, the Threshold number to the Threshold kind alone.
    int Size = 0;
    int MinSize = 0;
    int MaxSize = 0;
    int Threshold = 2;
    enum class TKind { Fixed, Scalable, Threshold } Kind = TKind::Threshold;

    // How far the folder's pictures are from Side (the freedesktop rule).
    int Distance(int Side) const
    {
        switch (Kind) {
        case TKind::Fixed:
            // A Fixed folder of 48 asked for 32 is 16 away.
            return std::abs(Size - Side);
        case TKind::Scalable:
            // Anywhere within the range counts as an exact fit. With a range of 16 to 256, a side
            // of 300 is 44 away and a side of 8 is 8 away.
            if (Side < MinSize)
                return MinSize - Side;
            return Side > MaxSize ? Side - MaxSize : 0;
        case TKind::Threshold:
            // The distance is counted from the edge of the tolerated band, not from Size. With
            // Size 32 and Threshold 2, sides 30 to 34 give 0 and 40 gives 6.
            if (Side < Size - Threshold)
                return Size - Threshold - Side;
            return Side > Size + Threshold ? Side - Size - Threshold : 0;
        }
        // Each of the three kinds returns above; this only gives the function a value on every
        // path.
        return INT_MAX;
    }
};

// One theme merged from all base folders, its Directories in base folder order. An empty
// Directories makes LoadedThemes treat the theme as not installed.
struct TIconThemeInfo
{
    QStringList Inherits;
    std::vector<TIconDirectory> Directories;
};

using TIniSections = std::map<QString, std::map<QString, QString>>;

// Far beyond any theme's index, which is read whole.
constexpr qint64 MaxIndexSize = 4 << 20;

// Parses section, key and value. A section that appears twice is merged and a repeated key keeps
// its last value. A file that cannot be read gives an empty map, which ReadTheme takes as no theme
// there.
TIniSections ReadIni(const QString& FileName)
{
    TIniSections sections;
    const std::optional<QByteArray> text = ReadRegularFile(FileName, MaxIndexSize);
    if (!text)
        return sections;
    QString section;
    for (const QByteArray& raw : text->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // The two brackets are cut off: "[48x48/apps]" becomes "48x48/apps", the same text the
            // Directories list uses.
            section = line.mid(1, line.size() - 2);
            continue;
        }
        // The first "=" separates, so a value may contain more of them. Lines without one, or with
        // nothing before it, are ignored.
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            sections[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

QStringList SplitList(const QString& Value)
{
    QStringList items = Value.split(u',', Qt::SkipEmptyParts);
    for (QString& item : items)
        item = item.trimmed();
    // Skipping empty parts happened before trimming, so an item of blanks alone becomes empty only
    // now. "a, ,b" gives "a" and "b".
    items.removeAll(QString());
    return items;
}

// A theme's folders across every base folder (a theme may be spread over
// several); nullopt-like empty info when no base folder has its index.
TIconThemeInfo ReadTheme(const QString& Name, const QStringList& Bases)
{
    TIconThemeInfo info;
    for (const QString& base : Bases) {
        const QString root = base + u'/' + Name;
        const TIniSections ini = ReadIni(root + QStringLiteral("/index.theme"));
        const auto head = ini.find(QStringLiteral("Icon Theme"));
        // A base folder that holds pictures of the theme but no readable index adds nothing.
        if (head == ini.end())
            continue;
        // The first base folder that names parents settles them, so a user's copy of the index
        // goes before the system's.
        if (info.Inherits.isEmpty()) {
            const auto inherits = head->second.find(QStringLiteral("Inherits"));
            if (inherits != head->second.end())
                info.Inherits = SplitList(inherits->second);
        }
        const auto dirs = head->second.find(QStringLiteral("Directories"));
        if (dirs == head->second.end())
            continue;
        for (const QString& dir : SplitList(dirs->second)) {
            // Each listed folder is described by a section of the same name; without one its size
            // is unknown and it is left out.
            const auto section = ini.find(dir);
            if (section == ini.end())
                continue;
            // The default stands in for a missing key only. A key whose value is no number turns
            // into 0 through toInt.
            const auto value = [&](const char* Key, const QString& Default) {
                const auto it = section->second.find(QLatin1String(Key));
                return it == section->second.end() ? Default : it->second;
            };
            // Folders for scaled displays hold pictures with more pixels than their Size says,
            // which would upset the distance comparison.
            if (value("Scale", QStringLiteral("1")).toInt() != 1)
                continue;
            TIconDirectory d;
            d.Path = root + u'/' + dir;
            d.Size = value("Size", QStringLiteral("0")).toInt();
            if (d.Size <= 0)
                continue;
            // Without limits of its own, a Scalable folder fits exactly its nominal size.
            d.MinSize = value("MinSize", QString::number(d.Size)).toInt();
            d.MaxSize = value("MaxSize", QString::number(d.Size)).toInt();
            d.Threshold = value("Threshold", QStringLiteral("2")).toInt();
            const QString type = value("Type", QStringLiteral("Threshold"));
            // An unknown Type is treated like a missing one, as Threshold.
            d.Kind = type == QLatin1String("Fixed")      ? TIconDirectory::TKind::Fixed
                     : type == QLatin1String("Scalable") ? TIconDirectory::TKind::Scalable
                                                         : TIconDirectory::TKind::Threshold;
            // Whether the folder exists is not checked here; IconFileIn simply finds no file in
            // one that does not.
            info.Directories.push_back(d);
        }
    }
    return info;
}

// The chain with each theme's folders, read once per set of base folders.
struct TIconThemes
{
    // The search order. Each name in it has an entry in Themes, which FindIconFile relies on when
    // it calls at().
    QStringList Chain;
    std::map<QString, TIconThemeInfo> Themes;
};

// The reference stays valid after the lock is released: entries are never erased or changed, and
// adding to a std::map does not move the others. Any code that removes entries would break the
// callers.
const TIconThemes& LoadedThemes()
{
    static std::mutex lock;
    static std::map<QString, TIconThemes> cache;  // by base folders and desktop theme
    const QStringList bases = IconThemeBaseFolders();
    QString desktopTheme;
    // The theme name is asked only where a GUI application exists; without one it stays empty and
    // the defaults below are used alone.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        desktopTheme = QIcon::themeName();
    // A change of the environment's folders or of the desktop theme gives another key, and so a
    // fresh chain beside the old one.
    const QString key = bases.join(u'\n') + u'\n' + desktopTheme;

    // Held through the reading below, so that two threads asking at once do not both parse the
    // themes.
    std::lock_guard guard(lock);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;

    TIconThemes themes;
    QStringList pending;
    if (!desktopTheme.isEmpty())
        pending << desktopTheme;
    // Qt outside a desktop session names no theme; these are the defaults of
    // the two common desktops.
    pending << QStringLiteral("Adwaita") << QStringLiteral("breeze");
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // Skipping loaded themes ends the loop even when two inherit each other. hicolor is held
        // back here because it must come last, whoever names it.
        if (themes.Themes.count(name) || name == QLatin1String("hicolor"))
            continue;
        TIconThemeInfo info = ReadTheme(name, bases);
        // A theme that is not installed is passed over. It adds nothing to the list, so meeting
        // its name again cannot prolong the loop for ever.
        if (info.Directories.empty())
            continue;
        // Inherited themes come right after the one that names them.
        pending = info.Inherits + pending;
        themes.Chain << name;
        themes.Themes.emplace(name, std::move(info));
    }
    // The common fallback goes to the end of the chain, and what it may inherit is not followed.
    TIconThemeInfo hicolor = ReadTheme(QStringLiteral("hicolor"), bases);
    if (!hicolor.Directories.empty()) {
        themes.Chain << QStringLiteral("hicolor");
        themes.Themes.emplace(QStringLiteral("hicolor"), std::move(hicolor));
    }
    return cache.emplace(key, std::move(themes)).first->second;
}

// Within one folder a PNG is preferred to an SVG of the same name. An empty result means neither
// is there.
QString IconFileIn(const QString& Folder, const QString& Name)
{
    for (const char* ext : {".png", ".svg"}) {
        const QString file = Folder + u'/' + Name + QLatin1String(ext);
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

// Finds the picture of Name in the folder nearest to Side. A folder replaces the best so far only
// when strictly nearer, or as near and larger; on a full tie the earlier one stays, and with it
// the earlier base folder.
QString FindInTheme(const TIconThemeInfo& Theme, const QString& Name, int Side)
{
    QString best;
    int bestDistance = INT_MAX;
    int bestSize = 0;
    for (const TIconDirectory& dir : Theme.Directories) {
        // For a side of 48, Fixed folders of 32 and 64 are both 16 away, and the 64 wins.
        const int distance = dir.Distance(Side);
        // Equal distances: the larger picture, which scales down cleanly.
        if (distance > bestDistance || (distance == bestDistance && dir.Size <= bestSize))
            continue;
        // The disk is asked only about folders that would beat the best so far, which spares most
        // lookups in a large theme.
        const QString file = IconFileIn(dir.Path, Name);
        if (file.isEmpty())
            continue;
        best = file;
        bestDistance = distance;
        bestSize = dir.Size;
    }
    return best;
}

// Replaces a missing generic name, so the lists built from it do not lose their middle step.
QString GenericIconName(const QMimeType& Type)
{
    const QString generic = Type.genericIconName();
    return generic.isEmpty() ? QStringLiteral("text-x-generic") : generic;
}

} // namespace

QStringList IconNamesForPath(const QString& Path)
{
    const QFileInfo info(Path);
    if (!info.exists())
        return {};
    const QMimeType type = MimeTypeOfFile(Path);
    QStringList names{type.iconName(), GenericIconName(type)};
    names << (info.isDir() ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
    // Blank and repeated names would only cost a further search of every theme. A plain text file,
    // for one, has "text-x-generic" as both its generic name and its fallback.
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

QStringList IconNamesForType(const QString& Type)
{
    QMimeDatabase db;
    QMimeType type;
    // A slash marks a MIME type name; anything else is read as an extension.
    if (Type.contains(u'/')) {
        type = db.mimeTypeForName(Type);
    } else {
        // Only one leading dot is removed, so ".tar.gz" becomes "tar.gz" and keeps its inner dot.
        QString ext = Type;
        if (ext.startsWith(u'.'))
            ext.remove(0, 1);
        // The database matches file names, so the extension is put behind a made-up stem. Matching
        // by extension alone never opens a file, so none of that name needs to exist.
        if (!ext.isEmpty())
            type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    }
    QStringList names;
    // The default type is what the database answers when it recognises nothing; its icon is passed
    // over in favour of the generic document.
    if (type.isValid() && !type.isDefault())
        names << type.iconName() << GenericIconName(type);
    names << QStringLiteral("text-x-generic");
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

// The user's folders come before the system's, and both ReadTheme and the pixmaps search follow
// this order. Every entry ends in "icons", which FindIconFile depends on.
QStringList IconThemeBaseFolders()
{
    QStringList bases;
    const QString home = QDir::homePath();
    bases << home + QStringLiteral("/.icons");
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = home + QStringLiteral("/.local/share");
    bases << dataHome + QStringLiteral("/icons");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        bases << dir + QStringLiteral("/icons");
    // The first of equal entries stays, so the priority is kept and no index is read twice.
    bases.removeDuplicates();
    return bases;
}

QStringList IconThemeChain()
{
    return LoadedThemes().Chain;
}

QString FindIconFile(const QStringList& Names, int Side)
{
    const TIconThemes& themes = LoadedThemes();
    // Names form the outer loop: a specific icon in the last theme is preferred to a generic one
    // in the desktop's own theme.
    for (const QString& name : Names) {
        for (const QString& theme : themes.Chain) {
            const QString file = FindInTheme(themes.Themes.at(theme), name, Side);
            if (!file.isEmpty())
                return file;
        }
    }
    // Unthemed icons lie in the pixmaps folder beside each icons folder.
    for (const QString& name : Names) {
        // A copy on purpose, since the next line shortens it.
        for (QString base : IconThemeBaseFolders()) {
            // "/usr/share/icons" becomes "/usr/share/", to which "pixmaps" is added.
            base.chop(5);  // "icons"
            const QString file = IconFileIn(base + QStringLiteral("pixmaps"), name);
            if (!file.isEmpty())
                return file;
        }
    }
    return {};
}

// All coordinates are fractions of Side, so the drawing keeps its proportions at any size. Side
// must be positive, which RenderIcon checks before calling.
QImage DrawFallbackIcon(int Side, bool IsFolder)
{
    QImage image(Side, Side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the background has to be set before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = Side;
    // Never thinner than one pixel: a side of 16 would give 0.67 and gets 1, a side of 48 gets 2.
    const double pen = std::max(1.0, s / 24);
    p.setPen(QPen(QColor(0x55, 0x5A, 0x64), pen));
    if (IsFolder) {
        // One outline for tab and body, clockwise from the tab's top left; the slope between 0.40
        // and 0.48 leads down to the body's top edge.
        QPainterPath tab;
        tab.moveTo(s * 0.08, s * 0.22);
        tab.lineTo(s * 0.40, s * 0.22);
        tab.lineTo(s * 0.48, s * 0.30);
        tab.lineTo(s * 0.92, s * 0.30);
        tab.lineTo(s * 0.92, s * 0.82);
        tab.lineTo(s * 0.08, s * 0.82);
        tab.closeSubpath();
        p.setBrush(QColor(0x8A, 0xB4, 0xE8));
        p.drawPath(tab);
    } else {
        // The cut at the top right corner. At a side of 100 it runs from (60, 6) to (82, 28).
        const double fold = s * 0.22;
        QPainterPath page;
        page.moveTo(s * 0.18, s * 0.06);
        page.lineTo(s * 0.82 - fold, s * 0.06);
        page.lineTo(s * 0.82, s * 0.06 + fold);
        page.lineTo(s * 0.82, s * 0.94);
        page.lineTo(s * 0.18, s * 0.94);
        page.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(page);
        // Painted after the page, so that the flap covers its white. The path stays open: filling
        // closes it along the diagonal, where the page's outline is already drawn.
        QPainterPath corner;
        corner.moveTo(s * 0.82 - fold, s * 0.06);
        corner.lineTo(s * 0.82 - fold, s * 0.06 + fold);
        corner.lineTo(s * 0.82, s * 0.06 + fold);
        p.setBrush(QColor(0xD8, 0xDC, 0xE2));
        p.drawPath(corner);
    }
    // Ends the painting before the image is handed out, so no painter is still active on it.
    p.end();
    return image;
}

QImage RenderIcon(const QStringList& Names, int Side, bool IsFolder)
{
    // No square can be made of such a side; the null image is what the callers test for.
    if (Side <= 0)
        return {};
    const QString file = FindIconFile(Names, Side);
    QImage picture;
    // A file that is found but does not decode leads to the drawn icon, just as no file does; the
    // next name is not tried.
    if (!file.isEmpty() && LoadBitmapSafe(file, Side, Side, false, picture, nullptr) && !picture.isNull()) {
        // Small fixed-size pictures are enlarged to the square, as the
        // desktop does for a large icon view.
        if (picture.width() != Side && picture.height() != Side)
            picture = picture.scaled(Side, Side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage square(Side, Side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter p(&square);
        // Centred on the shorter side. A 48 x 32 picture for a side of 96 was enlarged to 96 x 64
        // and is drawn at (0, 16).
        p.drawImage((Side - picture.width()) / 2, (Side - picture.height()) / 2, picture);
        p.end();
        return square;
    }
    return DrawFallbackIcon(Side, IsFolder);
}
