#include "TColorButton.h"

#include "Handlers.h"
#include "NoSettings.h"

#include <QAccessible>
#include <QColorDialog>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

TColorButton::ColorDialog TColorButton::colorDialog = [](const QColor& current, QWidget* parent) -> std::optional<QColor> {
    // Qt's own dialog, the same on every desktop, fully opened.
    keepNoSettings();
    const QColor chosen = QColorDialog::getColor(current, parent, QString(), QColorDialog::DontUseNativeDialog);
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
};

TColorButton::TColorButton(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

TColor TColorButton::ButtonColor() const
{
    return TColor(m_color.red()) | TColor(m_color.green()) << 8 | TColor(m_color.blue()) << 16;
}

void TColorButton::setButtonColor(const QColor& color)
{
    m_color = color.toRgb();
    update();
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void TColorButton::setBorderWidth(int width)
{
    m_borderWidth = width;
    update();
}

void TColorButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state &= ~QStyle::State_HasFocus;
    option.state |= m_click.pressed() ? QStyle::State_Sunken : QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect swatch = rect().adjusted(m_borderWidth, m_borderWidth, -m_borderWidth - 1, -m_borderWidth - 1);
    painter.setPen(Qt::black);
    painter.setBrush(m_color);
    painter.drawRect(swatch);
}

void TColorButton::mousePressEvent(QMouseEvent* event)
{
    if (m_click.press(event))
        update();
}

void TColorButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = m_click.release(*this, event);
    update();
    if (clicked)
        click();
}

void TColorButton::click()
{
    if (!isEnabled())
        return;
    const std::optional<QColor> chosen = colorDialog(m_color, this);
    if (!chosen || chosen->rgb() == m_color.rgb())
        return;
    setButtonColor(*chosen);
    runHandler([this] { emit ColorChanged(); });
}
