#pragma once

#include "Common.DesktopApps.Linux.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

// "Open with ...": the applications the desktop lists for the file's type;
// the chosen one is started with the file.
class TfmOpenWith final : public QDialog
{
    Q_OBJECT

public:
    TfmOpenWith(const QString& APath, const QList<TDesktopApplication>& AApplications, QWidget* AParent = nullptr);

    // The chosen application, or none.
    const TDesktopApplication* Chosen() const;

    QLabel* txtFile = nullptr;
    QListWidget* lbApplications = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    QList<TDesktopApplication> FApplications;
};

// The chooser the start-up installs behind OpenFileWith: asks for the
// application and starts it with the file. Without any listed application
// the file opens with its default one.
void ChooseApplicationAndOpen(const QString& APath);
