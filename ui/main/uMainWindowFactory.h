#pragma once

#include <QWidget>

#include <memory>

// The application's main window, as the start-up creates it.
std::unique_ptr<QWidget> CreateMainWindow();
