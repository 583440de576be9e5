#pragma once

// The folder-tree picker's listing of folders, on a thread of its own.

#include "Common.FolderTree.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One folder as the picker shows it. Name is the source's own name, blanks
// and all; Path joins the names from the root with "/".
struct TFolderTreeNode
{
    QString Name;
    QString Path;
    bool HasChildren = false;
    int ImageIndex = 1;
};

// The subfolders of one folder, and why the listing stopped short (the
// source's failure; empty when it is complete).
struct TFolderTreeChildren
{
    std::vector<TFolderTreeNode> Nodes;  // sorted
    QString Error;
};

// The answer to one request.
struct TFolderTreeListing
{
    std::uint64_t Request = 0;
    bool Roots = false;
    QString Path;                         // the listed folder; empty for the roots
    std::vector<TFolderTreeNode> Nodes;   // roots in the source's order, subfolders sorted
    QString Error;                        // why the listing stopped short; empty when complete
    // With the roots: false when the source could not be readied (its
    // Connect failed): nothing was listed.
    bool Connected = true;
    // With the roots: the first root's subfolders, listed in the same run so
    // the tree opens with that root expanded.
    std::optional<TFolderTreeChildren> FirstRootChildren;
};

// Runs the source's callbacks on one worker thread, one request at a time
// (so a callback never runs twice at once), and hands each answer to the
// receiver on the main thread. The worker shares only its own state with the
// loader, never the window: when the loader goes (the picker closed), the
// requests still waiting are dropped, a callback that is running is told to
// stop (TThreadStopScope) and finishes on the worker, its answer is dropped,
// and the worker ends. A callback that throws is logged; the answer then
// holds the folders listed before it and why it stopped. A folder whose
// subfolders could not be told counts as one that has some, so that it can
// be opened and its own listing says what fails.
class TFolderTreeLoader final
{
public:
    using TReceiver = std::function<void(TFolderTreeListing&& Listing)>;

    // Main thread.
    TFolderTreeLoader(TFolderTreeSource Source, TReceiver Receiver);
    ~TFolderTreeLoader();
    TFolderTreeLoader(const TFolderTreeLoader&) = delete;
    TFolderTreeLoader& operator=(const TFolderTreeLoader&) = delete;

    // Each answers the request's number, which its listing carries.
    std::uint64_t ListRoots();
    std::uint64_t ListChildren(const QString& Path);

private:
    struct TState;
    static void Work(std::shared_ptr<TState> AState);
    std::uint64_t Post(bool Roots, const QString& Path);

    std::shared_ptr<TState> FState;
    std::uint64_t FNextRequest = 0;
};
