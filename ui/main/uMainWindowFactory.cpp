/*
 * Creates the main window on its default engine; the caller owns it.
 */
#include "uMainWindowFactory.h"

#include "qvlMain.h"

std::unique_ptr<QWidget> CreateMainWindow()
{
    return std::make_unique<TfmMain>();
}
