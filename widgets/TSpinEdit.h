#pragma once

#include <QAbstractSpinBox>

// A whole-number field with arrow buttons. Change runs on every change of
// its text: each keystroke, paste or arrow step. Value reads the typed
// number clamped to MinValue..MaxValue, or the value before when the text is
// empty or no number. Only digits, '+' and '-' can be typed; numbers beyond
// the range may stand in the text until the field loses the focus, when the
// text is rewritten to the value in effect.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE setMaxValue)
    Q_PROPERTY(int Value READ Value WRITE setValue)
    Q_PROPERTY(int Increment READ Increment WRITE setIncrement)
    // The names Qt's own spin boxes use, by which screen readers read and
    // set the value and its range.
    Q_PROPERTY(int value READ Value WRITE setValue)
    Q_PROPERTY(int minimum READ MinValue)
    Q_PROPERTY(int maximum READ MaxValue)
    Q_PROPERTY(int stepSize READ Increment)

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return m_minValue; }
    void setMinValue(int value);
    int MaxValue() const { return m_maxValue; }
    void setMaxValue(int value);
    int Value() const { return m_value; }
    void setValue(int value);
    int Increment() const { return m_increment; }
    void setIncrement(int increment) { m_increment = increment; }

    QValidator::State validate(QString& input, int& position) const override;
    void stepBy(int steps) override;

signals:
    void Change();

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int upperLimit() const;
    void textChanged(const QString& text);

    int m_minValue = 0;
    int m_maxValue = 100;
    int m_value = 0;
    int m_increment = 1;
};
