/*
 * Builds the two row lists of one folder level from the flat lists of all compared entries.
 * Children picks and sorts the entries directly in the level, Merge pairs them by name, and the
 * differing paths then mark the finished rows. Rows are added to both sides at once, so the lists
 * keep the same length and an index means the same name in both.
 */
#include "frFileSync.LevelView.h"

#include "frFileSync.Selection.h"

#include <QSet>

namespace {

// The result points into APath, which must outlive it. Without a slash the search gives -1 and the
// whole text is the name.
QStringView NamePart(const QString& APath)
{
    return QStringView(APath).mid(APath.lastIndexOf(QLatin1Char('/')) + 1);
}

TFSObjectList Children(const TFSObjectList& AFiles, const QString& ALevel, bool AFolders)
{
    TFSObjectList children;
    // With level "/a", "/a/b" leaves "b" and is kept, while "/a/b/c" leaves "b/c" and is dropped
    // as deeper.
    for (const TFSObject& e : AFiles)
        if (e->IsDirectory == AFolders && IsInsideFolder(e->FileName, ALevel) &&
            !QStringView(e->FileName).mid(ALevel.size() + 1).contains(QLatin1Char('/')))
            children.push_back(e);
    // Merge relies on this order and must compare names the same way.
    std::stable_sort(children.begin(), children.end(), [](const TFSObject& A, const TFSObject& B) {
        return NamePart(A->FileName).compare(NamePart(B->FileName), Qt::CaseSensitive) < 0;
    });
    return children;
}

TFSObject Placeholder(bool AIsDirectory)
{
    return std::make_shared<TFSObjectInformation>(QString(), -1, -1, AIsDirectory, true, false);
}

void Merge(const TFSObjectList& ALeft, const TFSObjectList& ARight, TLevelView& AView)
{
    std::size_t i = 0;
    std::size_t j = 0;
    // Left a, c and right b, c give the rows (a, placeholder), (placeholder, b), (c, c). A side
    // that has run out loses each comparison.
    while (i < ALeft.size() || j < ARight.size()) {
        int order = 0;
        if (i == ALeft.size())
            order = 1;
        else if (j == ARight.size())
            order = -1;
        else
            order = NamePart(ALeft[i]->FileName).compare(NamePart(ARight[j]->FileName), Qt::CaseSensitive);
        if (order == 0) {
            AView.Rows[pnLeft].push_back(ALeft[i++]);
            AView.Rows[pnRight].push_back(ARight[j++]);
        } else if (order < 0) {
            AView.Rows[pnLeft].push_back(ALeft[i]);
            AView.Rows[pnRight].push_back(Placeholder(ALeft[i++]->IsDirectory));
        } else {
            AView.Rows[pnLeft].push_back(Placeholder(ARight[j]->IsDirectory));
            AView.Rows[pnRight].push_back(ARight[j++]);
        }
    }
}

} // namespace

QString ParentLevel(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" and "/" both give "/".
    return slash <= 0 ? QStringLiteral("/") : APath.left(slash);
}

TLevelView BuildLevelView(const std::array<TFSObjectList, 2>& AFiles, const std::array<QString, 2>& ARoots,
                          const std::array<QString, 2>& ALevels, const QStringList& ADiffs)
{
    TLevelView view;
    if (ALevels[pnLeft] != ARoots[pnLeft] && ALevels[pnRight] != ARoots[pnRight])
        for (const TWhichPanel panel : BothPanels)
            view.Rows[panel].push_back(
                std::make_shared<TFSObjectInformation>(ALevels[panel], -1, -1, true, false, true));
    // Folders and files are merged apart, so a folder is not paired with a file of the same name.
    for (const bool folders : {true, false})
        Merge(Children(AFiles[pnLeft], ALevels[pnLeft], folders), Children(AFiles[pnRight], ALevels[pnRight], folders),
              view);

    // A differing file marks its own row and every folder row above it.
    QSet<QString> marked;
    // The climb stops at a marked path, as its parents were marked with it, or at "/". "/a/b/f"
    // marks itself, "/a/b" and "/a".
    for (const QString& diff : ADiffs)
        for (QString path = diff; !marked.contains(path) && path.size() > 1; path = ParentLevel(path))
            marked.insert(path);
    const std::size_t count = view.Rows[pnLeft].size();
    for (std::size_t i = 0; i < count; ++i)
        for (const TWhichPanel panel : BothPanels) {
            const TFSObject& row = view.Rows[panel][i];
            if (!row->IsPlaceholder && !row->IsRoot && marked.contains(row->FileName)) {
                // A match on either side marks both, so a diff may be listed under one panel's
                // path.
                view.Rows[pnLeft][i]->IsDiff = true;
                view.Rows[pnRight][i]->IsDiff = true;
            }
        }
    return view;
}
