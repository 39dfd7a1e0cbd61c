#include "TColorButton.h"

#include "Accessibility.h"
#include "Handlers.h"
#include "NoSettings.h"
#include "OnScreen.h"

#include <QAccessible>
#include <QColorDialog>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

TColorButton::ColorDialog TColorButton::colorDialog = [](const QColor& current, QWidget* parent) -> std::optional<QColor> {
    // Qt's own dialog, the same on every desktop, fully opened. It has a
    // size of its own: 529 x 405 at 100 %, more than the height of a
    // 1366 x 768 screen at 200 %, where OK and Cancel were off the screen;
    // its content scrolls where the screen is too small for it.
    keepNoSettings();
    QColorDialog dialog(parent);
    dialog.setOptions(QColorDialog::DontUseNativeDialog);
    dialog.setCurrentColor(current);
    onscreen::scrollable(dialog);
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid())
        return std::nullopt;
    return dialog.selectedColor();
};

TColorButton::TColorButton(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

TColor TColorButton::ButtonColor() const
{
    // Red takes the lowest byte: red 255, green 128, blue 0 gives 0x0080FF.
    return TColor(m_color.red()) | TColor(m_color.green()) << 8 | TColor(m_color.blue()) << 16;
}

void TColorButton::setButtonColor(const QColor& color)
{
    m_color = color.toRgb();
    update();
    // The name says the colour in words, the description in numbers.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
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
    // The outline reaches one pixel past the rectangle's width and height, hence the extra 1: 30
    // wide with a border of 4, it covers 4 to 25.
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
    // Also without a click, since a release elsewhere must raise the button again.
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
    if (QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(this))
        announce(this, heard->text(QAccessible::Name));
    runHandler([this] { emit ColorChanged(); });
}
