/*
 * Keeps a 64-bit value in step with a spin box's line edit. Typing passes validate, and TextEdited
 * takes over the number once it is in range; SetValue handles steps and calls from outside. When
 * editing finishes, ShowValue writes FValue back, so the text again matches the value.
 */
#include "uNumberBox.h"

#include <QLineEdit>

#include <algorithm>
#include <limits>

TNumberBox::TNumberBox(QWidget* AParent) : QAbstractSpinBox(AParent)
{
    FMax = std::numeric_limits<qint64>::max();
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TNumberBox::TextEdited);
    connect(this, &QAbstractSpinBox::editingFinished, this, &TNumberBox::ShowValue);
    ShowValue();
}

void TNumberBox::SetValue(qint64 AValue)
{
    const qint64 value = std::clamp(AValue, FMin, FMax);
    const bool changed = value != FValue;
    FValue = value;
    ShowValue();
    if (changed)
        emit valueChanged(FValue);
}

void TNumberBox::SetRange(qint64 AMin, qint64 AMax)
{
    FMin = AMin;
    // A reversed range collapses to its lower end: 5 to 3 becomes 5 to 5.
    FMax = std::max(AMin, AMax);
    SetValue(FValue);
}

void TNumberBox::stepBy(int Steps)
{
    // Saturating: a step never wraps around the 64-bit range.
    qint64 value = FValue;
    // Compares the room left with the step: at 98 with a maximum of 100, a step of 5 gives 100.
    if (Steps > 0)
        value = FMax - value < Steps ? FMax : value + Steps;
    else if (Steps < 0)
        value = value - FMin < -static_cast<qint64>(Steps) ? FMin : value + Steps;
    SetValue(value);
}

QValidator::State TNumberBox::validate(QString& Input, int& /*Pos*/) const
{
    if (Input.isEmpty())
        return QValidator::Intermediate;
    // isDigit also accepts digits of other scripts, which the second test turns away.
    for (const QChar c : Input)
        if (!c.isDigit() || c.unicode() > '9')
            return QValidator::Invalid;
    bool ok = false;
    const qint64 value = Input.toLongLong(&ok);
    if (!ok || value > FMax)
        return QValidator::Invalid;
    // Too small may be unfinished: with a minimum of 10, a typed 5 can still become 50.
    return value < FMin ? QValidator::Intermediate : QValidator::Acceptable;
}

void TNumberBox::fixup(QString& Input) const
{
    bool ok = false;
    const qint64 value = Input.toLongLong(&ok);
    // Text that is no number, such as an empty box, gives back the current value.
    Input = QString::number(ok ? std::clamp(value, FMin, FMax) : FValue);
}

QAbstractSpinBox::StepEnabled TNumberBox::stepEnabled() const
{
    StepEnabled steps = StepNone;
    if (FValue > FMin)
        steps |= StepDownEnabled;
    if (FValue < FMax)
        steps |= StepUpEnabled;
    return steps;
}

void TNumberBox::TextEdited(const QString& AText)
{
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok);
    if (!ok || value < FMin || value > FMax)
        return;
    const bool changed = value != FValue;
    FValue = value;
    if (changed)
        emit valueChanged(FValue);
}

void TNumberBox::ShowValue()
{
    const QString text = QString::number(FValue);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}
