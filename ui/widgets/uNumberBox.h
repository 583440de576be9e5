#pragma once

#include <QAbstractSpinBox>

// A box for a whole number of 64 bits (a file size can pass 2^31 bytes),
// with up and down steps of 1. Typing keeps only digits; the value stays
// within the range.
class TNumberBox final : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit TNumberBox(QWidget* AParent = nullptr);

    qint64 Value() const { return FValue; }
    // Clamped to the range; valueChanged when it changes.
    void SetValue(qint64 AValue);
    qint64 Min() const { return FMin; }
    qint64 Max() const { return FMax; }
    void SetRange(qint64 AMin, qint64 AMax);

    void stepBy(int Steps) override;
    QValidator::State validate(QString& Input, int& Pos) const override;
    void fixup(QString& Input) const override;

signals:
    void valueChanged(qint64 Value);

protected:
    StepEnabled stepEnabled() const override;

private:
    void TextEdited(const QString& AText);
    void ShowValue();

    qint64 FValue = 0;
    qint64 FMin = 0;
    qint64 FMax = 0;
};
