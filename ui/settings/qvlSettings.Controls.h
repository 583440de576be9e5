#pragma once

// Small helpers the settings pages build their controls with.

#include "Common.TranslationSupport.h"

#include <QString>

namespace settings_controls {

inline QString Tr(const char* AText)
{
    return Translate(QString::fromUtf8(AText));
}

// The widget with its object name, by which tests and the theme find it.
template <typename W>
W* Named(W* AWidget, const char* AName)
{
    AWidget->setObjectName(QString::fromLatin1(AName));
    return AWidget;
}

} // namespace settings_controls
