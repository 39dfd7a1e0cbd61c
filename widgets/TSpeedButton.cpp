/*
 * Draws a button through the widget style and turns mouse events into clicks. Press, move and
 * release feed m_click, and a release that completes a click goes on to click(), which settles the
 * group before the signal runs. Both click() and setDown() leave exclusivity to putDown(), which
 * repaints and announces the buttons it raises; the caller does the same for the button itself.
 */
#include "TSpeedButton.h"

#include "Handlers.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

TSpeedButton::TSpeedButton(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

namespace {

// Screen readers hear of a button going down or up.
void tellCheckedChanged(TSpeedButton* button)
{
    QAccessible::State changed;
    // These bits name the states that changed, not their new values, so one event serves for going
    // down and for coming up.
    changed.checked = true;
    changed.pressed = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

void TSpeedButton::setDown(bool down)
{
    if (down == m_down)
        return;
    m_down = down;
    if (down)
        putDown();
    update();
    tellCheckedChanged(this);
}

QSize TSpeedButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_caption) + 12, 22};
}

QFont TSpeedButton::captionFont() const
{
    QStyleOptionButton option;
    option.initFrom(this);
    const qreal room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    QFont font = this->font();
    const auto advance = [&] { return QFontMetricsF(font, this).horizontalAdvance(m_caption); };
    const qreal width = advance();
    if (width <= room)
        return font;
    // Advances do not quite scale with the size (hinting, whole pixels): a
    // first guess in proportion, then down in small steps until it fits.
    const bool inPixels = font.pixelSize() > 0;
    const qreal step = inPixels ? 1 : 0.5;
    // A 13 pixel font whose caption is 80 wide in a room of 60 gives 9.75, floored to 9; at 10
    // points it gives 7.5, which is already a whole step.
    qreal size = (inPixels ? font.pixelSize() : font.pointSizeF()) * room / width;
    size = std::max(1.0, std::floor(size / step) * step);
    for (;;) {
        if (inPixels)
            font.setPixelSize(int(size));
        else
            font.setPointSizeF(size);
        // Stopping at size 1 ends the loop even where no size fits, such as a button with no room
        // at all.
        if (advance() <= room || size <= 1)
            return font;
        size = std::max(1.0, size - step);
    }
}

// Down, it pushes the others of its group up.
void TSpeedButton::putDown()
{
    m_down = true;
    // Index 0 means no group, so such buttons never raise each other.
    if (m_groupIndex == 0 || !parentWidget())
        return;
    for (TSpeedButton* other : parentWidget()->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly)) {
        if (other != this && other->m_groupIndex == m_groupIndex && other->m_down) {
            other->m_down = false;
            other->update();
            tellCheckedChanged(other);
        }
    }
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);  // enabled or not, whatever the down state
    option.text = m_caption;
    option.state &= ~QStyle::State_HasFocus;
    // While the button is held, dragging off it shows it raised again, unless it is down anyway.
    if (m_down || (m_click.pressed() && m_hovered))
        option.state |= QStyle::State_Sunken;
    else
        option.state |= QStyle::State_Raised;
    if (m_down)
        option.state |= QStyle::State_On;
    painter.setFont(captionFont());
    painter.drawControl(QStyle::CE_PushButton, option);
}

void TSpeedButton::mousePressEvent(QMouseEvent* event)
{
    if (!m_click.press(event))
        return;
    m_hovered = true;
    update();
}

// The second press of a quick double click is a click of its own.
void TSpeedButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void TSpeedButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_click.pressed())
        return;
    const bool hovered = rect().contains(event->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = m_click.release(*this, event);
    update();
    if (clicked)
        click();
}

void TSpeedButton::click()
{
    if (!isEnabled())
        return;
    // Without a group a click leaves m_down alone; only setDown() changes it then.
    if (m_groupIndex != 0 && !m_down) {
        putDown();
        update();
        tellCheckedChanged(this);
    }
    // Last, so that a handler reading Down() on any button of the group sees the new state.
    runHandler([this] { emit Click(); });
}
