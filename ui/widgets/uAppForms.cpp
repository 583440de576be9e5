/*
 * Keeps two function-local statics: the named main form and the modal answerer.
 * ApplicationMainForm prefers the named form and otherwise searches the top-level widgets.
 * ExecModal picks between a real modal loop and the answerer, which TScopedModalAnswerer swaps in
 * and back out, so nested scopes must end in reverse order of creation.
 */
#include "uAppForms.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {

// Main thread only, like every widget.
QPointer<QWidget>& NamedMainForm()
{
    static QPointer<QWidget> form;
    return form;
}

TModalAnswerer& Answerer()
{
    static TModalAnswerer answerer;
    return answerer;
}

} // namespace

QWidget* ApplicationMainForm()
{
    if (QWidget* named = NamedMainForm().data())
        return named;
    if (QApplication::instance() == nullptr)
        return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->inherits("TfmMain"))
            return window;
    return nullptr;
}

void SetApplicationMainForm(QWidget* Form)
{
    NamedMainForm() = Form;
}

TModalAnswerer SetModalAnswerer(TModalAnswerer Answerer_)
{
    TModalAnswerer previous = std::move(Answerer());
    Answerer() = std::move(Answerer_);
    return previous;
}

int ExecModal(QDialog& Dialog)
{
    // A copy: the answerer may install another one while it runs.
    const TModalAnswerer answerer = Answerer();
    if (!answerer)
        return Dialog.exec();
    // Clears the result of an earlier run, since show() alone does not.
    Dialog.setResult(0);
    Dialog.show();
    QApplication::processEvents();
    answerer(Dialog);
    // A dialog the answerer accepted or closed is already hidden, and its result stands.
    if (Dialog.isVisible())
        Dialog.reject();
    return Dialog.result();
}

TScopedModalAnswerer::TScopedModalAnswerer(TModalAnswerer Answerer_)
    : FPrevious(SetModalAnswerer(std::move(Answerer_)))
{
}

TScopedModalAnswerer::~TScopedModalAnswerer()
{
    SetModalAnswerer(std::move(FPrevious));
}
