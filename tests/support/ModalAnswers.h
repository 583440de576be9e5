#pragma once

// How the widget tests answer the application's modal dialogs (the seam of
// uAppForms.h) when another dialog than the one they expect comes up (a
// warning of the desktop, a second question): the test fails with a message
// that names the dialog met, its class, title and text, and that dialog is
// rejected. Never a cast through a null pointer, never a hang.

#include "uAppForms.h"

#include <QDialog>
#include <QString>
#include <gtest/gtest.h>

#include <source_location>
#include <utility>

namespace korvane::test {

// The dialog's class, its title and the texts of its labels, for a failure
// message: TAppDialog "Korvane": Could not open ...
QString DescribeDialog(const QDialog& ADialog);

// Fails the running test: the dialog met is not the class expected.
void FailUnexpectedDialog(const QDialog& ADialog, const char* AExpected, const std::source_location& AWhere);

// The dialog as the class T an answerer expects; null, with a test failure
// naming the dialog, when it is another.
template <class T>
T* ExpectDialog(QDialog& ADialog, const std::source_location& AWhere = std::source_location::current())
{
    if (auto* dialog = dynamic_cast<T*>(&ADialog))
        return dialog;
    FailUnexpectedDialog(ADialog, T::staticMetaObject.className(), AWhere);
    return nullptr;
}

// An answerer for dialogs of class T: AAnswer gets each as a T; any other
// dialog fails the test, named, and is rejected.
template <class T, class TAnswer>
TModalAnswerer AnswerAs(TAnswer AAnswer, const std::source_location& AWhere = std::source_location::current())
{
    return [answer = std::move(AAnswer), AWhere](QDialog& ADialog) {
        if (T* dialog = ExpectDialog<T>(ADialog, AWhere))
            answer(*dialog);
    };
}

// Installed for the whole run of a widget test process, under the answerers
// of the tests: a modal dialog that comes up while no test answers fails the
// running test, named, and is rejected, where a real modal run would wait
// for ever for a user the offscreen platform does not have.
void AnswerUnexpectedDialogs(QDialog& ADialog);

} // namespace korvane::test
