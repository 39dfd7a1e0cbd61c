#include "TSpinEdit.h"

#include "Handlers.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    lineEdit()->setText(QString::number(m_value));
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::textChanged);
}

// A maximum below the minimum acts as the minimum.
int TSpinEdit::upperLimit() const
{
    return std::max(m_minValue, m_maxValue);
}

void TSpinEdit::setMinValue(int value)
{
    m_minValue = value;
    m_value = std::clamp(m_value, m_minValue, upperLimit());
}

void TSpinEdit::setMaxValue(int value)
{
    m_maxValue = value;
    m_value = std::clamp(m_value, m_minValue, upperLimit());
}

void TSpinEdit::setValue(int value)
{
    value = std::clamp(value, m_minValue, upperLimit());
    const QString text = QString::number(value);
    m_value = value;
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

// What may be typed: digits and signs only, in any order; the number is
// read when the text changes.
QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9+-]*$"));
    return allowed.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

void TSpinEdit::textChanged(const QString& text)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    bool fits = false;
    const qlonglong typed = text.toLongLong(&fits);
    if (fits)
        m_value = int(std::clamp<qlonglong>(typed, m_minValue, upperLimit()));
    else if (wholeNumber.match(text).hasMatch())  // too many digits for any integer
        m_value = text.startsWith('-') ? m_minValue : upperLimit();
    runHandler([this] { emit Change(); });
}

void TSpinEdit::stepBy(int steps)
{
    const qlonglong next = qlonglong(m_value) + qlonglong(steps) * m_increment;
    // A step at a limit the field already shows changes nothing.
    setValue(int(std::clamp<qlonglong>(next, m_minValue, upperLimit())));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // A text beyond the range steps to the limit it reads as.
    if (lineEdit()->text() != QString::number(m_value))
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (m_value < upperLimit())
        enabled |= StepUpEnabled;
    if (m_value > m_minValue)
        enabled |= StepDownEnabled;
    return enabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusOutEvent(event);
    const QString text = QString::number(m_value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}
