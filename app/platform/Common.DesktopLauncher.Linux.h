#pragma once

#include "Common.SystemTools.h"

#include <QList>
#include <QUrl>

#include <memory>

// What the desktop is asked to show: an address opened with its handler
// (xdg-open), and the file manager's D-Bus interface
// org.freedesktop.FileManager1 for revealing items and their properties.
// Each says whether the request was taken, so callers can fall back: the file
// manager at once, the opener through its verdict whenever it comes. Main
// thread only.
class TDesktopLauncher
{
public:
    virtual ~TDesktopLauncher() = default;

    // Verdict hears once, on the main thread, whether the handler opened
    // Url: at once when none could be started, else when it ends.
    virtual void OpenUrl(const QUrl& Url, TOpenerVerdict Verdict) = 0;
    // A window of each item's folder with the item selected.
    virtual bool ShowItems(const QList<QUrl>& Items) = 0;
    // A window showing each folder itself.
    virtual bool ShowFolders(const QList<QUrl>& Folders) = 0;
    // The file manager's properties window of each item.
    virtual bool ShowItemProperties(const QList<QUrl>& Items) = 0;

    // The launcher in use: the desktop's own unless a test replaced it.
    static TDesktopLauncher& Current();

    // Installs Launcher (the desktop's own when null) and hands back the one
    // it replaces. For tests, which must never start real programs.
    static std::unique_ptr<TDesktopLauncher> Replace(std::unique_ptr<TDesktopLauncher> Launcher);
};

// The desktop's own launcher: xdg-open started with one argument (no shell),
// and FileManager1 on the session bus.
class TXdgDesktopLauncher final : public TDesktopLauncher
{
public:
    void OpenUrl(const QUrl& Url, TOpenerVerdict Verdict) override;
    bool ShowItems(const QList<QUrl>& Items) override;
    bool ShowFolders(const QList<QUrl>& Folders) override;
    bool ShowItemProperties(const QList<QUrl>& Items) override;
};
