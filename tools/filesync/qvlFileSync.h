#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class TfrFileSync;
class TToolAppearance;

// "File/Folder synchronization": the host window of the two-panel folder
// comparison. It gives the frame its status line, the recent paths kept in
// the settings, logging, dialogs, translation and appearance. Several can be
// open at once; each frees itself when closed.
class TfmFileSync final : public QWidget
{
    Q_OBJECT

public:
    explicit TfmFileSync(QWidget* AParent = nullptr);
    ~TfmFileSync() override;

    // The help menu's entry: a new window, shown without waiting.
    static TfmFileSync* ShowFileSync();

    TfrFileSync* FFileSync = nullptr;
    QLabel* txtStatus = nullptr;

private:
    void SaveRecentPaths();

    std::unique_ptr<TToolAppearance> FAppearance;
    int FTranslations = 0;
};

// The recent paths as the settings keep them: a JSON array of strings on
// one line, which holds any name ("*" included). Text of an earlier version,
// each path preceded by "*", is still read.
QString JoinRecentPaths(const QStringList& APaths);
QStringList SplitRecentPaths(const QString& AText);
