/*
 * Checks how automatic selection decides which result items end up checked, and how the safety
 * repair then keeps a copy in each group. A case describes its items as specs; TResults turns them
 * into items, groups and a filtered list, runs one rule by number through
 * TSelectionRules::AutoSelect, and reads back the checked names. A filter pass must come before a
 * rule that needs group or folder facts, because it marks those facts as out of date. Later tests
 * call the safety check and the repair directly, and watch the change messages and the log.
 */
#include "uScanEngine.Selection.h"

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanTypes.Messages.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <atomic>
#include <vector>

namespace
{
// One result item as a case describes it: its full name, group number, day of
// May 2024 it was modified, and the states it starts in.
struct TItemSpec
{
    QString File;
    int Group = 1;
    int Day = 1;
    QString Drive = QStringLiteral("/");
    bool Checked = false;
    bool Exists = true;
    bool Resolved = false;
    bool Hidden = false;  // left out by the category filter
    bool FailingDrive = false;

    // These setters return the spec itself so that a case can chain them on a temporary, as in
    // I("/a/x").Missing().IsChecked(). The reference stays valid until the full expression ends,
    // by which time the item list has copied the spec.
    TItemSpec& OnDrive(const char* ADrive) { Drive = QString::fromUtf8(ADrive); return *this; }
    TItemSpec& IsChecked() { Checked = true; return *this; }
    TItemSpec& Missing() { Exists = false; return *this; }
    TItemSpec& IsResolved() { Resolved = true; return *this; }
    TItemSpec& IsHidden() { Hidden = true; return *this; }
    TItemSpec& DriveFails() { FailingDrive = true; return *this; }
};

// By default an item lies in group 1 and dates from 1 May, so a case names a group or day just
// where the rule under test depends on it.
TItemSpec I(const char* AFile, int AGroup = 1, int ADay = 1)
{
    TItemSpec spec;
    spec.File = QString::fromUtf8(AFile);
    spec.Group = AGroup;
    spec.Day = ADay;
    return spec;
}

// Noon UTC keeps the dates independent of the local time zone, and two items given the same day
// compare as exactly equal.
QDateTime May(int ADay)
{
    return QDateTime(QDate(2024, 5, ADay), QTime(12, 0), Qt::UTC);
}

// A result item with the facts a case sets, standing in for a scanner's item.
class TSelItem final : public TFileInfo
{
public:
    explicit TSelItem(const TItemSpec& ASpec) : FSpec(ASpec)
    {
        // The path keeps its final slash: "/a/b/x" splits into "/a/b/" and "x". A name ending in a
        // slash, such as "/a/" in the empty folders test, gives the path "/a/" and an empty name.
        const qsizetype slash = ASpec.File.lastIndexOf(QLatin1Char('/'));
        FPath = ASpec.File.left(slash + 1);
        FName = ASpec.File.mid(slash + 1);
        FModified = May(ASpec.Day);
        FSize = 100;
    }

    bool Exists() const override
    {
        // The counter is mutable because Exists is const, and atomic because the group walks may
        // ask from several threads at once.
        ++FExistsAsked;
        return FSpec.Exists;
    }
    void SetExists(bool AValue) { FSpec.Exists = AValue; }
    // How often the file system was asked whether the file is there.
    int ExistsAsked() const { return FExistsAsked; }
    QString Drive() const override
    {
        // Lets a case make a rule fail in the middle of the list, at the item of its choice.
        if (FSpec.FailingDrive)
            throw std::runtime_error("volume unreadable");
        return FSpec.Drive;
    }
    bool Hidden() const { return FSpec.Hidden; }
    void SetHidden(bool AValue) { FSpec.Hidden = AValue; }

private:
    TItemSpec FSpec;
    mutable std::atomic<int> FExistsAsked{0};
};

// The engine's result lists around the rules: items, groups, the filtered
// list in item order, and the current item.
class TResults
{
public:
    // Items keep the order of the specs, and specs with the same group number share one group
    // whatever their position in the list. The closing filter pass leaves the object ready for
    // Run.
    explicit TResults(const std::vector<TItemSpec>& ASpecs)
    {
        std::map<int, TGroup*> groups;
        for (const TItemSpec& spec : ASpecs) {
            Items.push_back(std::make_unique<TSelItem>(spec));
            TSelItem* item = Items.back().get();
            // The reference points into the map, where a number seen for the first time starts as
            // a null pointer. Assigning to group below therefore also records the new group for
            // later items.
            TGroup*& group = groups[spec.Group];
            if (!group) {
                Groups.push_back(std::make_unique<TGroup>());
                group = Groups.back().get();
                group->SetGroupNo(spec.Group);
            }
            group->Add(item);
            item->SetIsChecked(spec.Checked);
            item->SetIsResolved(spec.Resolved);
        }
        // Groups are created in the order the specs first mention them, so they are sorted here to
        // make the list follow the group numbers.
        std::sort(Groups.begin(), Groups.end(), [](const auto& a, const auto& b) { return a->GroupNo() < b->GroupNo(); });
        Filter();
    }

    // A filter pass: the items the category filter lets through, numbered in
    // order; the rules' facts are stale from here on.
    void Filter()
    {
        Filtered.clear();
        for (std::size_t i = 0; i < Items.size(); ++i) {
            TSelItem* item = Items[i].get();
            item->SetIsVisible(!item->Hidden());
            if (item->IsVisible()) {
                item->SetIndexInList(static_cast<int>(Filtered.size()));
                Filtered.push_back(item);
            } else {
                // An item outside the list gets a number apart from the list's own: the third item
                // would get 1002. The two ranges stay separate as long as at most 1000 items are
                // visible.
                item->SetIndexInList(1000 + static_cast<int>(i));
            }
        }
        // Rules that need facts cannot run on an object that never had this call;
        // ARuleWithoutFactsFailsAsAWhole shows the result. This is why the constructor goes
        // through Filter as well.
        Rules.ResetInfo();
    }

    // A null name stands for "no current item" and gives null. An unknown name also gives null but
    // fails the test, so a misspelt file cannot pass as a case without a current item. Callers
    // that use the result directly must name an existing item.
    TSelItem* Find(const char* AFile) const
    {
        if (!AFile)
            return nullptr;
        for (const auto& item : Items)
            if (item->FullName() == QString::fromUtf8(AFile))
                return item.get();
        ADD_FAILURE() << "no item " << AFile;
        return nullptr;
    }

    void Run(TSelectionRule ARule, const char* ACurrent = nullptr, const TAutoSelectParams& AParams = EmptyAutoSelectParams,
             bool ANotify = false)
    {
        // The rule travels as a plain number, which is why the range test can pass 0, 19 or 255 to
        // AutoSelect directly.
        Rules.AutoSelect(Filtered, Groups, Find(ACurrent), static_cast<std::uint8_t>(ARule), AParams, ANotify, Options);
    }

    // Full names of the checked items, in item order.
    std::string Checked() const
    {
        // Walks Items, not Filtered, so a check on a hidden item shows up as well. Rule 1 relies
        // on this to prove that hidden items are left alone.
        QStringList names;
        for (const auto& item : Items)
            if (item->IsChecked())
                names << item->FullName();
        return names.join(QStringLiteral(" | ")).toStdString();
    }

    int CheckedCount() const
    {
        return static_cast<int>(std::count_if(Items.begin(), Items.end(), [](const auto& item) { return item->IsChecked(); }));
    }

    // Items owns the objects that Groups and Filtered point to. Members are destroyed in reverse
    // order, so the lists holding the pointers go before the items do; keep Items declared first.
    std::vector<std::unique_ptr<TSelItem>> Items;
    TGroupList Groups;
    std::vector<TFileInfo*> Filtered;
    TSelectionRules Rules;
    // Safe selection is switched off so that a case sees the bare rule. With it on, the repair
    // would uncheck a copy in any group the rule had checked completely. Tests of the repair set
    // it back to true.
    TSelectionOptions Options{.SafeSelection = false};
};

// Joins with the same separator as TResults::Checked, so the two texts can be compared directly.
// An empty list gives an empty text, which means nothing is checked.
std::string Names(const std::vector<const char*>& AFiles)
{
    std::string names;
    for (const char* file : AFiles)
        names += (names.empty() ? "" : " | ") + std::string(file);
    return names;
}

struct TRuleCase
{
    const char* Title;
    std::vector<TItemSpec> Items;
    const char* Current;
    std::vector<const char*> Checked;  // afterwards, in item order
    // Params comes last and has a default, so the many cases without a key can simply leave it
    // out.
    TAutoSelectParams Params = EmptyAutoSelectParams;
};

// Groups in, selection out: the rule alone, without the safe-selection repair.
void ExpectRule(TSelectionRule ARule, const std::vector<TRuleCase>& ACases)
{
    for (const TRuleCase& c : ACases) {
        SCOPED_TRACE(c.Title);
        // Each case gets fresh results, so neither checks nor facts carry over from the case
        // before.
        TResults results(c.Items);
        results.Run(ARule, c.Current, c.Params);
        EXPECT_EQ(results.Checked(), Names(c.Checked));
    }
}

// Counts TSelectionChanged messages while it lives.
class TSelectionChangedCounter
{
public:
    TSelectionChangedCounter()
        : FId(TMessageManager::DefaultManager().SubscribeToMessage<TSelectionChanged>(
              [this](const void*, const TSelectionChanged&) { ++Count; }))
    {
    }
    ~TSelectionChangedCounter() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    // The subscribed function holds this object's address and the destructor gives the
    // subscription back. A copy would share the id and unsubscribe it a second time.
    TSelectionChangedCounter(const TSelectionChangedCounter&) = delete;
    TSelectionChangedCounter& operator=(const TSelectionChangedCounter&) = delete;

    int Count = 0;

private:
    TMessageManager::TSubscriptionId FId;
};

QString StartLog()
{
    // A new temporary folder for each call keeps entries of other tests out of the log that is
    // read back.
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder(), 0,
                        TLogLevel::All);
    return AppLog().LogFileName();
}

QString ReadLog()
{
    AppLog().Commit();
    const QByteArray raw = korvane::test::ReadFile(AppLog().LogFileName());
    // The file is read as UTF-16, two bytes to a code unit, so 10 bytes give a length of 5.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}
}

// --- the eighteen rules ---

TEST(SelectionRules, Rule01UnselectAll)
{
    // Rules change items in the filtered list alone. The hidden /b/x was checked before and must
    // still be checked afterwards.
    ExpectRule(TSelectionRule::UnselectAll,
               {{"filtered items are unchecked, hidden ones left alone",
                 {I("/a/x").IsChecked(), I("/a/y"), I("/b/x").IsChecked().IsHidden()},
                 nullptr,
                 {"/b/x"}}});
}

TEST(SelectionRules, Rule02SelectAll)
{
    ExpectRule(TSelectionRule::SelectAll,
               {{"every filtered item; a resolved or hidden one stays unchecked",
                 {I("/a/x"), I("/a/y"), I("/a/z").IsResolved(), I("/b/x").IsHidden()},
                 nullptr,
                 {"/a/x", "/a/y"}}});
}

TEST(SelectionRules, Rule03ReverseSelection)
{
    ExpectRule(TSelectionRule::ReverseSelection,
               {{"checked and unchecked swap; a resolved item stays unchecked",
                 {I("/a/x").IsChecked(), I("/a/y"), I("/a/z").IsResolved()},
                 nullptr,
                 {"/a/y"}}});
}

TEST(SelectionRules, Rule04AllOnThisDrive)
{
    // The drive comes from the item and not from its path, so /m/y in group 2 is selected along
    // with /m/x. Without a current item no drive matches, and even the earlier check on /a/x is
    // removed.
    const std::vector<TItemSpec> items = {I("/a/x").OnDrive("/"), I("/m/x").OnDrive("/media/usb"),
                                          I("/m/y", 2).OnDrive("/media/usb"), I("/a/y", 2).OnDrive("/")};
    ExpectRule(TSelectionRule::AllOnThisDrive,
               {{"the current item's drive", items, "/m/x", {"/m/x", "/m/y"}},
                {"no current item", {I("/a/x").IsChecked(), I("/m/x")}, nullptr, {}}});
}

TEST(SelectionRules, Rule05AllInThisFolder)
{
    // Three near misses for /a/b/: a subfolder, the same path in another letter case, and a longer
    // path that merely ends in the same components.
    const std::vector<TItemSpec> items = {I("/a/b/x"), I("/a/b/y", 2), I("/a/b/c/x"), I("/a/B/y", 2), I("/x/a/b/z", 2)};
    ExpectRule(TSelectionRule::AllInThisFolder,
               {{"exactly the current item's folder, case and all", items, "/a/b/x", {"/a/b/x", "/a/b/y"}},
                {"no current item", items, nullptr, {}}});
}

TEST(SelectionRules, Rule06AllInThisFolderAndSubfolders)
{
    // A substring test would take /x/home/u/Photos/ as a subfolder of /home/u/Photos/.
    const std::vector<TItemSpec> items = {I("/home/u/Photos/a.jpg"), I("/home/u/Photos/2020/a.jpg"),
                                          I("/x/home/u/Photos/a.jpg"), I("/home/u/Photos2/b.jpg", 2),
                                          I("/home/u/photos/b.jpg", 2), I("/home/u/b.jpg", 2)};
    // Started from /home/u/, the rule takes in Photos, Photos2 and photos alike, since all three
    // are real subfolders. Only the path under /x stays out, although it contains the text
    // /home/u/.
    ExpectRule(TSelectionRule::AllInThisFolderAndSubfolders,
               {{"the folder and the folders below it, by whole path components",
                 items,
                 "/home/u/Photos/a.jpg",
                 {"/home/u/Photos/a.jpg", "/home/u/Photos/2020/a.jpg"}},
                {"from the parent folder", items, "/home/u/b.jpg",
                 {"/home/u/Photos/a.jpg", "/home/u/Photos/2020/a.jpg", "/home/u/Photos2/b.jpg", "/home/u/photos/b.jpg",
                  "/home/u/b.jpg"}},
                {"no current item", items, nullptr, {}}});
}

TEST(SelectionRules, Rule07AllInGroupExceptThisOne)
{
    // /a/y lies outside the current item's group and starts checked. It must end unchecked: the
    // rule clears the other groups instead of skipping them.
    const std::vector<TItemSpec> items = {I("/a/x"), I("/b/x"), I("/c/x"), I("/a/y", 2).IsChecked(), I("/b/y", 2)};
    ExpectRule(TSelectionRule::AllInGroupExceptThisOne,
               {{"the current item's group but the current item", items, "/b/x", {"/a/x", "/c/x"}},
                {"no current item unchecks every filtered item", items, nullptr, {}}});
}

TEST(SelectionRules, Rule08KeepNewestInGroup)
{
    // An item is checked when it is older than the newest date of its group. Copies that share the
    // newest date all stay unchecked, so a tie never costs a file, and a group with a single date
    // loses nothing.
    ExpectRule(TSelectionRule::KeepNewestInGroup,
               {{"1, 3 and 3 May: only the 1 May item", {I("/a/x", 1, 1), I("/b/x", 1, 3), I("/c/x", 1, 3)}, nullptr,
                 {"/a/x"}},
                {"one date throughout: nothing", {I("/a/x", 1, 2), I("/b/x", 1, 2), I("/c/x", 1, 2)}, nullptr, {}},
                {"each group by its own dates",
                 {I("/a/x", 1, 5), I("/b/x", 1, 4), I("/a/y", 2, 1), I("/b/y", 2, 9)},
                 nullptr,
                 {"/b/x", "/a/y"}}});
}

TEST(SelectionRules, Rule09KeepOldestInGroup)
{
    // The mirror of rule 8: an item is checked when it is later than the oldest date of its group,
    // so both 3 May copies go and the 1 May copy stays.
    ExpectRule(TSelectionRule::KeepOldestInGroup,
               {{"1, 3 and 3 May: both 3 May items", {I("/a/x", 1, 1), I("/b/x", 1, 3), I("/c/x", 1, 3)}, nullptr,
                 {"/b/x", "/c/x"}},
                {"one date throughout: nothing", {I("/a/x", 1, 2), I("/b/x", 1, 2)}, nullptr, {}}});
}

TEST(SelectionRules, Rule10KeepFileTypeInGroup)
{
    // The key may list several masks, in any letter case, with or without the star. They are
    // compared with the whole extension of a file, not searched for as text.
    const TAutoSelectParams jpgAndPng{QStringLiteral("*.JPG;*.png"), QString()};
    const TAutoSelectParams tif{QStringLiteral(".tif"), QString()};
    // An item is checked when its type is not among the kept ones, but only if its group holds a
    // kept type at all. In the group of d.gif and e.bmp nothing matches *.jpg or *.png, so
    // checking by type alone would select every copy; the group is cleared instead. An empty key
    // falls back to the current item's type, which then applies to all groups, as c.PNG and d.gif
    // in group 2 show.
    ExpectRule(
        TSelectionRule::KeepFileTypeInGroup,
        {{"masks in any case keep a.jpg and b.JPG", {I("/p/a.jpg"), I("/p/b.JPG"), I("/p/c.gif")}, nullptr, {"/p/c.gif"},
          jpgAndPng},
         {"a group without a kept type is left unchecked", {I("/p/d.gif").IsChecked(), I("/p/e.bmp")}, nullptr, {},
          jpgAndPng},
         {"empty key: the current item's type", {I("/p/a.png"), I("/p/b.jpg"), I("/q/c.PNG", 2), I("/q/d.gif", 2)},
          "/p/a.png", {"/p/b.jpg", "/q/d.gif"}},
         {"empty key and no current item keeps nothing", {I("/p/a.png").IsChecked(), I("/p/b.jpg")}, nullptr, {}},
         // A substring test finds ".tif" inside ".tiff" and would check every copy.
         {"a kept .tif says nothing about a group of .tiff files", {I("/p/a.tiff"), I("/p/b.tiff")}, nullptr, {}, tif},
         {"a kept .tif keeps the .tif copy only", {I("/p/a.tif"), I("/p/b.tiff")}, nullptr, {"/p/b.tiff"}, tif},
         {"a name without a dot is its own type", {I("/p/Makefile"), I("/q/Makefile.bak")}, "/p/Makefile",
          {"/q/Makefile.bak"}}});
}

TEST(SelectionRules, Rule11KeepOriginalNamesInGroup)
{
    // Names are compared without their extension. "IMG_1 (2)" is "IMG_1" followed by a blank and
    // more text, so it counts as a copy's name and is checked. "reports" continues "report"
    // without a blank, so both names count as originals. The reduction itself is tested in
    // OriginalNameReduction.
    ExpectRule(TSelectionRule::KeepOriginalNamesInGroup,
               {{"IMG_1 (2) and IMG_1 copy give way to IMG_1",
                 {I("/p/IMG_1.jpg"), I("/p/IMG_1 (2).jpg"), I("/q/IMG_1 copy.jpg")},
                 nullptr,
                 {"/p/IMG_1 (2).jpg", "/q/IMG_1 copy.jpg"}},
                {"names that do not extend each other both stay", {I("/p/holiday.jpg"), I("/p/trip.jpg")}, nullptr, {}},
                {"names compare without case", {I("/p/Report.pdf"), I("/q/report (1).pdf")}, nullptr,
                 {"/q/report (1).pdf"}},
                {"an extension needs a blank before it", {I("/p/report.pdf"), I("/q/reports.pdf")}, nullptr, {}},
                // In one ";"-joined text the name "x;y" would pass for a name "y".
                {"a name holding a semicolon is one name", {I("/p/x;y.txt"), I("/q/y copy.txt")}, nullptr, {}}});
}

TEST(SelectionRules, Rule12KeepThisFolder)
{
    // Only the exact folder is kept, so /a/b/c/x is checked although it lies below /a/b/. Without
    // a current item there is no folder to keep, and the rule clears the selection rather than
    // checking everything.
    ExpectRule(TSelectionRule::KeepThisFolder,
               {{"everything outside the current item's folder, subfolders included",
                 {I("/a/b/x"), I("/a/b/c/x"), I("/d/x"), I("/a/b/y", 2), I("/e/y", 2)},
                 "/a/b/x",
                 {"/a/b/c/x", "/d/x", "/e/y"}},
                {"no current item", {I("/a/x").IsChecked(), I("/b/x")}, nullptr, {}}});
}

// In contrast to rule 12, /a/b/c/x is kept here. /a/bc/x merely begins with the same letters and
// is checked.
TEST(SelectionRules, Rule13KeepThisFolderAndSubfolders)
{
    // A substring test keeps /x/a/b/ as if it were below /a/b/.
    ExpectRule(TSelectionRule::KeepThisFolderAndSubfolders,
               {{"everything outside the folder and its subfolders",
                 {I("/a/b/x"), I("/a/b/c/x"), I("/x/a/b/x"), I("/a/bc/x"), I("/d/x")},
                 "/a/b/x",
                 {"/x/a/b/x", "/a/bc/x", "/d/x"}},
                {"no current item", {I("/a/x").IsChecked(), I("/b/x")}, nullptr, {}}});
}

TEST(SelectionRules, Rule14KeepCustomFolder)
{
    const std::vector<TItemSpec> items = {I("/Users/a/Photos/x.jpg"), I("/Users/a/Photos/2020/x.jpg"),
                                          I("/Users/a/Photos2/x.jpg"), I("/x/Users/a/Photos/x.jpg"),
                                          I("/Users/a/photos/x.jpg")};
    // The key carries the folder, and the value says whether its subfolders are kept too, as the
    // text True or False.
    const auto params = [](const char* AKey, const char* AValue) {
        return TAutoSelectParams{QString::fromUtf8(AKey), QString::fromUtf8(AValue)};
    };
    // The first and third cases differ only in the final slash of the folder and must give the
    // same selection. With False, /Users/a/Photos/2020/x.jpg joins the checked items. An empty
    // folder clears the selection; taken as a folder that contains nothing, it would have every
    // item checked.
    ExpectRule(TSelectionRule::KeepCustomFolder,
               {{"with subfolders",
                 items,
                 nullptr,
                 {"/Users/a/Photos2/x.jpg", "/x/Users/a/Photos/x.jpg", "/Users/a/photos/x.jpg"},
                 params("/Users/a/Photos/", "True")},
                {"without subfolders: only that folder is kept",
                 items,
                 nullptr,
                 {"/Users/a/Photos/2020/x.jpg", "/Users/a/Photos2/x.jpg", "/x/Users/a/Photos/x.jpg",
                  "/Users/a/photos/x.jpg"},
                 params("/Users/a/Photos/", "False")},
                {"a folder typed without its final slash",
                 items,
                 nullptr,
                 {"/Users/a/Photos2/x.jpg", "/x/Users/a/Photos/x.jpg", "/Users/a/photos/x.jpg"},
                 params("/Users/a/Photos", "True")},
                {"no folder: nothing", {I("/a/x").IsChecked(), I("/b/x")}, nullptr, {}, params("", "True")}});
}

TEST(SelectionRules, Rule15KeepNewestInFolder)
{
    // Dates are compared within a folder, whatever the groups. /a/ holds 1, 3 and 3 May from three
    // groups, so just the 1 May item is checked; /b/ holds 4 May twice and keeps both.
    ExpectRule(TSelectionRule::KeepNewestInFolder,
               {{"per folder across groups; one date throughout keeps all",
                 {I("/a/x", 1, 1), I("/a/y", 2, 3), I("/a/z", 3, 3), I("/b/x", 1, 4), I("/b/y", 2, 4)},
                 nullptr,
                 {"/a/x"}}});
}

TEST(SelectionRules, Rule16KeepOldestInFolder)
{
    // The same items as for rule 15 with the opposite outcome: in /a/ the two 3 May items are
    // later than the oldest and are checked.
    ExpectRule(TSelectionRule::KeepOldestInFolder,
               {{"per folder across groups; one date throughout keeps all",
                 {I("/a/x", 1, 1), I("/a/y", 2, 3), I("/a/z", 3, 3), I("/b/x", 1, 4), I("/b/y", 2, 4)},
                 nullptr,
                 {"/a/y", "/a/z"}}});
}

TEST(SelectionRules, Rule17SelectAllDuplicates)
{
    // The original is the first item of a group that is both visible and on disk; all other
    // visible items are checked. In the first case /a/x is missing, so /b/x becomes the original
    // and the missing /a/x is checked like any duplicate. If no copy exists, there is no original
    // to spare and the whole group is checked.
    ExpectRule(TSelectionRule::SelectAllDuplicates,
               {{"all but the first existing item of each group",
                 {I("/a/x").Missing(), I("/b/x"), I("/c/x"), I("/a/y", 2), I("/b/y", 2)},
                 nullptr,
                 {"/a/x", "/c/x", "/b/y"}},
                {"the original is the first visible existing item",
                 {I("/a/x").IsHidden(), I("/b/x"), I("/c/x")},
                 nullptr,
                 {"/c/x"}},
                {"a group with nothing left on disk has no original", {I("/a/x").Missing(), I("/b/x").Missing()},
                 nullptr, {"/a/x", "/b/x"}}});
}

TEST(SelectionRules, Rule18SelectAllOriginals)
{
    // Uses the same notion of an original as rule 17 but checks the original alone. /c/x therefore
    // loses its earlier check, and a group without any copy on disk ends with nothing checked.
    ExpectRule(TSelectionRule::SelectAllOriginals,
               {{"exactly one item per group",
                 {I("/a/x").Missing(), I("/b/x"), I("/c/x").IsChecked(), I("/a/y", 2), I("/b/y", 2)},
                 nullptr,
                 {"/b/x", "/a/y"}},
                {"a group with nothing left on disk has no original",
                 {I("/a/x").Missing().IsChecked(), I("/b/x").Missing()},
                 nullptr,
                 {}}});
}

TEST(SelectionRules, RuleNumbersOutsideTheRangeChangeNothing)
{
    TResults results({I("/a/x").IsChecked(), I("/b/x").IsChecked()});
    // Both copies are checked, so the repair would uncheck one if it ran. An unknown rule number
    // must return before the rule, the repair and the message.
    results.Options.SafeSelection = true;
    TSelectionChangedCounter messages;
    for (const std::uint8_t rule : {std::uint8_t{0}, std::uint8_t{19}, std::uint8_t{255}})
        results.Rules.AutoSelect(results.Filtered, results.Groups, nullptr, rule, EmptyAutoSelectParams, true,
                                 results.Options);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/b/x"}));
    EXPECT_EQ(messages.Count, 0);
}

TEST(SelectionRules, OptionsComeFromTheSettingsTheEngineIsGiven)
{
    // Both values are the opposite of the defaults tested below, so options that ignored the
    // settings could not pass.
    AppSettings().SetCumulativeSelection(true);
    AppSettings().SetSafeSelection(false);
    const TSelectionOptions options = TSelectionOptions::From(*SettingsUserOptions(AppSettings()), cmEmptyFolders);
    EXPECT_EQ(options.ScanMode, cmEmptyFolders);
    EXPECT_TRUE(options.CumulativeSelection);
    EXPECT_FALSE(options.SafeSelection);
    // Without settings, their defaults.
    const TSelectionOptions defaults = TSelectionOptions::From(IUserOptions(), cmSHA256);
    EXPECT_FALSE(defaults.CumulativeSelection);
    EXPECT_TRUE(defaults.SafeSelection);
}

// --- cumulative selection ---

TEST(SelectionRules, CumulativeSelectionLeavesCheckedItemsAlone)
{
    // KeepOldestInGroup alone would uncheck /a/x and check the two later copies. With the
    // cumulative option it only adds checks, so all three end up checked; safe selection is off
    // here and does not step in.
    TResults results({I("/a/x", 1, 1).IsChecked(), I("/b/x", 1, 3), I("/c/x", 1, 5)});
    results.Options.CumulativeSelection = true;
    results.Run(TSelectionRule::KeepOldestInGroup);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/b/x", "/c/x"})) << "the checked oldest stays checked";

    results.Run(TSelectionRule::UnselectAll);
    EXPECT_EQ(results.Checked(), "") << "rules 1 to 3 ignore the option";
}

TEST(SelectionRules, CumulativeReverseStillReversesEveryItem)
{
    // If the option protected checked items here, /a/x would stay checked. Reversing has to be
    // able to uncheck, so it works as it does without the option.
    TResults results({I("/a/x").IsChecked(), I("/b/x"), I("/c/x").IsResolved()});
    results.Options.CumulativeSelection = true;
    results.Run(TSelectionRule::ReverseSelection);
    EXPECT_EQ(results.Checked(), Names({"/b/x"}));
}

TEST(SelectionRules, CumulativeSelectionDoesNotApplyToEmptyFolders)
{
    // The same start as a cumulative run, but in the empty folders mode the earlier check on /a/x
    // is cleared and only the later /b/x is checked.
    TResults results({I("/a/x", 1, 1).IsChecked(), I("/b/x", 1, 3)});
    results.Options.CumulativeSelection = true;
    results.Options.ScanMode = cmEmptyFolders;
    results.Run(TSelectionRule::KeepOldestInGroup);
    EXPECT_EQ(results.Checked(), Names({"/b/x"}));
}

TEST(SelectionRules, CumulativeOriginalsKeepTheEarlierGuessOfAFullyCheckedGroup)
{
    TResults results({I("/a/x"), I("/b/x"), I("/a/y", 2), I("/b/y", 2)});
    // This first run settles the originals, /a/x for group 1 and /a/y for group 2. The second run
    // below depends on that stored choice.
    results.Run(TSelectionRule::SelectAllDuplicates);
    ASSERT_EQ(results.Checked(), Names({"/b/x", "/b/y"}));

    // Every item of group 1 is checked now and its earlier original is gone
    // from disk; group 2 still has an unchecked item.
    results.Find("/a/x")->SetIsChecked(true);
    results.Find("/a/x")->SetExists(false);
    results.Find("/a/y")->SetExists(false);
    results.Options.CumulativeSelection = true;
    // Group 1 is fully checked, so its stored original /a/x stands even though the file is gone.
    // Group 2 has the unchecked /a/y, so it is guessed again: /a/y is missing and /b/y takes over.
    // /b/x was checked and ends unchecked, so despite the cumulative option this rule leaves
    // nothing but the originals checked.
    results.Run(TSelectionRule::SelectAllOriginals);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/b/y"}))
        << "group 1 keeps /a/x as its original; group 2 guesses /b/y anew";
}

TEST(SelectionRules, TheSafetyRepairTakesAFreshlyGuessedOriginalAsFoundOnDisk)
{
    // Group 1's first copy is gone. Group 2's listed copies were checked
    // before, so under the cumulative selection it is not guessed anew; its
    // third copy, filtered out of the list, is gone too.
    TResults results({I("/a/x").Missing(), I("/b/x"), I("/c/x"), I("/a/y", 2).IsChecked(), I("/b/y", 2).IsChecked(),
                      I("/c/y", 2).IsHidden().Missing()});
    // In group 1 the guess passes over the missing /a/x and settles on /b/x, so /a/x and /c/x are
    // checked. In group 2 both listed copies stay checked and the unchecked /c/y is not on disk,
    // so no copy would be left. The repair then unchecks /a/y, the first checked copy it finds.
    results.Options.SafeSelection = true;
    results.Options.CumulativeSelection = true;
    results.Run(TSelectionRule::SelectAllDuplicates);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/c/x", "/b/y"}))
        << "group 2's repair unchecks its first copy on disk";
    // These counts pin down how often the disk is asked, which matters for long lists. An item
    // that is checked anyway, or that comes after the answer is known, must not be looked up.
    const std::vector<std::pair<const char*, int>> asked{
        {"/a/x", 1},  // the guess passes it over
        {"/b/x", 1},  // the guess finds it; the repair takes its word
        {"/c/x", 0},  // checked: a copy that goes needs no look
        {"/a/y", 1},  // the repair keeps it once it is found
        {"/b/y", 0},
        {"/c/y", 1}};  // not guessed now: the repair looks for itself
    for (const auto& [file, count] : asked)
        EXPECT_EQ(results.Find(file)->ExistsAsked(), count) << file;
}

// --- group and folder facts ---

TEST(SelectionRules, FactsFollowTheNewlyFilteredItems)
{
    // With all three items listed, the newest date is 5 May, so /a/x and /b/x are checked.
    TResults results({I("/a/x", 1, 1), I("/b/x", 1, 3), I("/c/x", 1, 5)});
    results.Run(TSelectionRule::KeepNewestInGroup);
    ASSERT_EQ(results.Checked(), Names({"/a/x", "/b/x"}));

    results.Find("/c/x")->SetHidden(true);
    // Hiding an item has no effect until the next filter pass, which drops it from the list and
    // marks the facts as out of date. Without the pass the group would still count 5 May as its
    // newest date and /b/x would stay checked.
    results.Filter();
    results.Run(TSelectionRule::KeepNewestInGroup);
    EXPECT_EQ(results.Checked(), Names({"/a/x"}));
    EXPECT_EQ(results.Rules.GroupInfo(1)->Newest, May(3));
}

TEST(SelectionRules, StaleMarksAndWhichRulesClearThem)
{
    TResults results({I("/a/x.jpg", 1, 1), I("/b/x.png", 1, 3)});
    // Lists the numbers of the rules whose facts are out of date, so each step below can compare
    // all the marks at once.
    const auto marks = [&] {
        QString text;
        for (int rule = 1; rule <= TSelectionRules::RuleCount; ++rule)
            if (results.Rules.NeedUpdateInfo(rule))
                text += QString::number(rule) + QLatin1Char(' ');
        return text.trimmed();
    };
    EXPECT_EQ(marks(), "8 9 10 11 14 15 16") << "a filter pass marks the rules that need facts";
    // This is rule 9, yet the mark of rule 8 goes too: the newest and oldest dates of a group are
    // gathered together. Rules 15 and 16 share the folder dates in the same way.
    results.Run(TSelectionRule::KeepOldestInGroup);
    EXPECT_EQ(marks(), "10 11 14 15 16");
    results.Run(TSelectionRule::KeepFileTypeInGroup, "/a/x.jpg");
    EXPECT_EQ(marks(), "11 14 15 16");
    results.Run(TSelectionRule::KeepNewestInFolder);
    EXPECT_EQ(marks(), "11 14");
    results.Run(TSelectionRule::KeepCustomFolder, nullptr, {QStringLiteral("/a/"), QStringLiteral("True")});
    EXPECT_EQ(marks(), "11 14") << "the custom folder needs no facts; its mark is the found paths'";

    // The facts gathered by the runs above remain readable afterwards: the extensions from rule 10
    // and the folder dates from rule 15.
    EXPECT_EQ(results.Rules.GroupInfo(1)->Extensions, TTextSet({".jpg", ".png"}));
    EXPECT_EQ(results.Rules.FolderInfo("/b/")->Oldest, May(3));
    EXPECT_EQ(results.Rules.FolderInfo("/B/"), nullptr) << "folders are looked up exactly";
}

TEST(SelectionRules, OriginalNameReduction)
{
    // The names are sorted and freed of duplicates before the call, so the cases below can list
    // them in any order. The result is sorted as well, which makes the joined text independent of
    // the order in which names are kept.
    const auto reduce = [](const QStringList& ANames) {
        TTextSet names(ANames.begin(), ANames.end());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        QStringList kept;
        for (const QString& name : SelectionRules::ReduceOriginalNames(names))
            kept << name;
        kept.sort();
        return kept.join(QLatin1Char('|')).toStdString();
    };
    EXPECT_EQ(reduce({"report", "report (1)", "report copy"}), "report");
    // "a b c" extends "a b", which itself gives way to "a", so one short name removes the whole
    // chain. Without "a", as in the next case, "a b" is the shortest and stays.
    EXPECT_EQ(reduce({"a", "a b", "a b c"}), "a");
    EXPECT_EQ(reduce({"a b", "a b c"}), "a b");
    EXPECT_EQ(reduce({"a  b", "a "}), "a ") << "a name ending in a blank, then one more blank";
    EXPECT_EQ(reduce({" x", "x"}), " x|x") << "a leading blank extends nothing";
    // An empty name is dropped and does not count as an original of its own.
    EXPECT_EQ(reduce({"", "x"}), "x");
}

TEST(SelectionRules, KeptTypesParsing)
{
    // Empty pieces between semicolons are skipped, and "*.JPG" and ".Png" come out in one form: a
    // lower-case extension with its dot.
    EXPECT_EQ(SelectionRules::ParseKeptTypes("*.JPG;;.Png;"), QSet<QString>({".jpg", ".png"}));
    EXPECT_EQ(SelectionRules::ParseKeptTypes(""), QSet<QString>());
}

TEST(SelectionRules, FolderContainmentByWholeComponents)
{
    struct TCase { const char* Path; const char* Folder; bool Inside; bool Same; };
    // Each row gives a path, a folder, and whether the path is inside it and equal to it. A folder
    // counts as inside itself, a missing final slash on the path makes no difference, and a parent
    // is not inside its child. The empty folder contains any path here but is the same as none.
    const TCase cases[] = {
        {"/a/b/", "/a/b/", true, true},    {"/a/b", "/a/b/", true, true},     {"/a/b/c/", "/a/b/", true, false},
        {"/x/a/b/", "/a/b/", false, false}, {"/a/bc/", "/a/b/", false, false}, {"/a/b/", "/a/B/", false, false},
        {"/a/", "/a/b/", false, false},     {"/a/", "", true, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SelectionRules::IsInFolder(c.Path, c.Folder), c.Inside) << c.Path << " in " << c.Folder;
        EXPECT_EQ(SelectionRules::IsSameFolder(c.Path, c.Folder), c.Same) << c.Path << " = " << c.Folder;
    }
}

// --- safe selection ---

TEST(SelectionRules, SafeSelectionKeepsOneCopyOfEveryGroup)
{
    TResults results({I("/a/x"), I("/b/x"), I("/a/y", 2), I("/b/y", 2), I("/c/y", 2)});
    results.Options.SafeSelection = true;
    // The rule checks all five items first. The repair then walks the groups and unchecks one item
    // in each, /a/x and /a/y.
    results.Run(TSelectionRule::SelectAll);
    EXPECT_EQ(results.Checked(), Names({"/b/x", "/b/y", "/c/y"})) << "the first item of each group stays";
    // Starting at -1 shows that the check writes both results even when it finds nothing, with 0
    // standing for no unsafe group.
    int first = -1;
    int total = -1;
    EXPECT_TRUE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(total, 0);
}

TEST(SelectionRules, WithoutSafeSelectionTheUnsafeGroupsAreReported)
{
    // Group 2 has an item outside the filtered list, so it keeps a copy.
    TResults results({I("/a/x"), I("/b/x"), I("/a/y", 2), I("/b/y", 2).IsHidden(), I("/a/z", 3), I("/b/z", 3)});
    results.Run(TSelectionRule::SelectAll);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/b/x", "/a/y", "/a/z", "/b/z"}));
    int first = -1;
    int total = -1;
    // The first unsafe group is reported counting from 1, and the total covers the rest: groups 1
    // and 3 are fully checked, which gives 1 and 2.
    EXPECT_FALSE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(total, 2);
}

TEST(SelectionRules, AMissingCopyKeepsNothingSafe)
{
    // /a/x is unchecked but no longer on disk, so it does not count as a remaining copy. Acting on
    // the two checked items would leave the group without any file.
    TResults results({I("/a/x").Missing(), I("/b/x").IsChecked(), I("/c/x").IsChecked()});
    int first = -1;
    int total = -1;
    EXPECT_FALSE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
    EXPECT_EQ(first, 1);

    SelectionRules::AutoFixSelection(results.Groups);
    EXPECT_EQ(results.Checked(), Names({"/c/x"})) << "the first checked copy that exists is unchecked";
    EXPECT_TRUE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
}

TEST(SelectionRules, SettledGroupsAndEmptyFoldersAreSafe)
{
    // Both groups have no unchecked copy that is free to act on, but just the second is unsafe:
    // its items are checked and not yet resolved.
    TResults results({I("/a/x").IsResolved(), I("/b/x").IsResolved(), I("/a/y", 2).IsChecked(), I("/b/y", 2).IsChecked()});
    int first = -1;
    int total = -1;
    EXPECT_FALSE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
    EXPECT_EQ(first, 2) << "a group whose items are all resolved has nothing left to protect";
    EXPECT_EQ(total, 1);

    first = total = -1;
    // The same groups pass in the empty folders mode, where no copy has to remain.
    EXPECT_TRUE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmEmptyFolders, first, total));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(total, 0);
}

TEST(SelectionRules, NoRepairInTheEmptyFoldersMode)
{
    // The names end in a slash, so the items have a path and an empty name. Safe selection is on,
    // yet both stay checked because the mode rules the repair out.
    TResults results({I("/a/"), I("/b/")});
    results.Options.SafeSelection = true;
    results.Options.ScanMode = cmEmptyFolders;
    results.Run(TSelectionRule::SelectAll);
    EXPECT_EQ(results.Checked(), Names({"/a/", "/b/"}));
}

TEST(SelectionRules, ParallelGroupWalkNamesTheFirstUnsafeGroupInListOrder)
{
    // Two workers: above 512 groups the walks run in parallel, in runs of 256
    // groups. The unsafe groups lie in two runs the workers share out.
    std::vector<TItemSpec> specs;
    constexpr int groups = 2000;
    for (int g = 1; g <= groups; ++g) {
        // Counted from the start of the list in runs of 256, groups 1000 and 1001 fall into the
        // fourth run and group 1800 into the eighth. One run thus holds two unsafe groups and
        // another holds one, so both the order and the sum across runs are tested.
        const bool unsafe = g == 1000 || g == 1001 || g == 1800;
        // The first copy is checked in each group and the second only in the unsafe ones, so 2003
        // items are checked at the start.
        specs.push_back(I("/a/x", g).IsChecked());
        TItemSpec second = I("/b/x", g);
        second.Checked = unsafe;
        specs.push_back(second);
    }
    TResults results(specs);
    // The arena caps the walks at two threads, whatever the machine offers; the calls must be made
    // inside execute for that to apply.
    tbb::task_arena arena(2);
    arena.execute([&] {
        int first = -1;
        int total = -1;
        EXPECT_FALSE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
        // The answer must be the lowest group in list order, even if the worker that meets group
        // 1800 finishes first.
        EXPECT_EQ(first, 1000);
        EXPECT_EQ(total, 3);

        SelectionRules::AutoFixSelection(results.Groups);
        EXPECT_TRUE(SelectionRules::CheckSafeGroupSelection(results.Groups, cmSHA256, first, total));
        EXPECT_EQ(total, 0);
    });
    // The repair unchecks one item in each of the three unsafe groups, taking 2003 down to 2000.
    EXPECT_EQ(results.CheckedCount(), groups) << "one item of each group stays checked";
}

// --- questions before acting ---

TEST(SelectionRules, SelectedItemsAndTheirSize)
{
    TResults results({I("/a/x").IsChecked(), I("/b/x"), I("/c/x").IsChecked().IsHidden()});
    EXPECT_TRUE(SelectionRules::HasSelectedItems(results.Filtered));
    const TSelectionInfo info = SelectionRules::SelectionInfo(results.Filtered);
    EXPECT_EQ(info.Count, 1) << "only the filtered list counts";
    EXPECT_EQ(info.Size, 100);

    // The hidden /c/x is still checked after this, since the rule does not reach it. The question
    // below is about the list alone, so the answer is no.
    results.Run(TSelectionRule::UnselectAll);
    EXPECT_FALSE(SelectionRules::HasSelectedItems(results.Filtered));
    EXPECT_FALSE(SelectionRules::HasSelectedItems({}));
    EXPECT_EQ(SelectionRules::SelectionInfo({}).Count, 0);
}

// --- messages and failures ---

TEST(SelectionRules, NotifiesOnlyWhenAsked)
{
    TResults results({I("/a/x"), I("/b/x")});
    TSelectionChangedCounter messages;
    // The selection changes in this run, so the missing message is due to the flag and not to a
    // lack of changes.
    results.Run(TSelectionRule::SelectAll, nullptr, EmptyAutoSelectParams, false);
    EXPECT_EQ(messages.Count, 0);
    results.Run(TSelectionRule::SelectAll, nullptr, EmptyAutoSelectParams, true);
    EXPECT_EQ(messages.Count, 1);
}

TEST(SelectionRules, ARuleWithoutFactsFailsAsAWhole)
{
    StartLog();
    TResults results({I("/a/x", 1, 1).IsChecked(), I("/b/x", 1, 3).IsChecked()});
    TSelectionRules fresh;  // no filter pass has reached it
    TSelectionChangedCounter messages;
    TSelectionOptions options;
    options.SafeSelection = true;
    // Rule 8 needs the group dates, and this object has never been told to gather them. It fails
    // before touching an item, so the earlier checks stay as they were. Neither the repair nor the
    // message follows, even though the group is fully checked and safe selection is on.
    fresh.AutoSelect(results.Filtered, results.Groups, nullptr, 8, EmptyAutoSelectParams, true, options);
    EXPECT_EQ(results.Checked(), Names({"/a/x", "/b/x"}));
    EXPECT_EQ(messages.Count, 0);
    EXPECT_TRUE(ReadLog().contains("Duplicate auto-selection failed"));
}

TEST(SelectionRules, AFailureHalfwayStillKeepsACopyOfEveryGroup)
{
    // The third item cannot tell its drive: the first two are already checked
    // when the rule fails, and the third was checked before.
    StartLog();
    TResults results({I("/m/x").OnDrive("/media/usb"), I("/m/y").OnDrive("/media/usb"),
                      I("/m/z").OnDrive("/media/usb").IsChecked().DriveFails()});
    results.Options.SafeSelection = true;
    TSelectionChangedCounter messages;
    // The rule checks /m/x and /m/y, then /m/z throws when asked for its drive. At that point all
    // three are checked, so the repair still has to run and unchecks /m/x, the first one on disk.
    // /m/z keeps the check it started with.
    results.Run(TSelectionRule::AllOnThisDrive, "/m/x", EmptyAutoSelectParams, true);
    EXPECT_EQ(results.Checked(), Names({"/m/y", "/m/z"}));
    EXPECT_EQ(messages.Count, 1) << "the grid must learn of the items that did change";
    const QString log = ReadLog();
    // The log holds both the general line and the text of the exception, so the cause is not lost
    // when AutoSelect catches it.
    EXPECT_TRUE(log.contains("Duplicate auto-selection failed")) << log.toStdString();
    EXPECT_TRUE(log.contains("volume unreadable")) << log.toStdString();
}
