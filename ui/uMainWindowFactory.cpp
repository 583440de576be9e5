#include "uMainWindowFactory.h"

#include "uAppRuntime.h"

#include <QLabel>
#include <QMainWindow>

std::unique_ptr<QWidget> CreateMainWindow()
{
    // A plain window until the real main window is in place.
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowTitle(GetAppTitle());
    window->setCentralWidget(new QLabel(ProductName, window.get()));
    window->resize(900, 600);
    return window;
}
