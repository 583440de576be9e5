#pragma once

#include <functional>

class QDialog;
class QWidget;

// How windows reach the application's main form, and how they run modally.

// The application's main form: the one set with SetApplicationMainForm, else
// the first top-level widget of class TfmMain; nullptr before it exists
// (start-up) and after it is gone.
QWidget* ApplicationMainForm();
// Names the main form (nullptr: back to looking for a TfmMain). The
// form is watched, so a destroyed form is never answered.
void SetApplicationMainForm(QWidget* Form);

// ---- Modal runs, and the seam through which tests answer them ----------------
//
// Every modal dialog of the application runs through ExecModal. Without an
// answerer that is QDialog::exec(). Tests install a process-wide answerer
// (main thread only) in place of the user: ExecModal then shows the dialog
// without a modal loop (so it is laid out and sized as for the user), hands
// it to the answerer, and answers the dialog's result. The answerer acts on
// the dialog as a user would: it finds the dialog's class with qobject_cast
// and clicks its buttons, ticks its boxes, fills its fields, or closes it.
// A dialog the answerer leaves open is rejected (QDialog::reject(), which the
// message dialog answers like its close cross).
//
//     TScopedModalAnswerer answer([](QDialog& d) {
//         auto& dlg = dynamic_cast<TAppDialog&>(d);
//         dlg.CheckBox()->setChecked(true);
//         dlg.Button(2)->click();
//     });
//     int result = TAppDialog::ShowMsgDialog(...);   // 2, nobody waits
//
// The message dialog's fall-back before the main form exists is a
// QMessageBox and goes through the same seam.
using TModalAnswerer = std::function<void(QDialog& Dialog)>;

// Installs Answerer (empty: real modal runs again); answers the one it replaces.
TModalAnswerer SetModalAnswerer(TModalAnswerer Answerer);

// Runs Dialog modally (or through the installed answerer) and answers its result.
int ExecModal(QDialog& Dialog);

// Installs an answerer for its own lifetime and puts the previous one back.
class TScopedModalAnswerer final
{
public:
    explicit TScopedModalAnswerer(TModalAnswerer Answerer);
    ~TScopedModalAnswerer();
    TScopedModalAnswerer(const TScopedModalAnswerer&) = delete;
    TScopedModalAnswerer& operator=(const TScopedModalAnswerer&) = delete;

private:
    TModalAnswerer FPrevious;
};
