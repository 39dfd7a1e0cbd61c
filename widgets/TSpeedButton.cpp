#include "TSpeedButton.h"

#include "Accessibility.h"
#include "Handlers.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// Screen readers hear of a button going down or up, where they hear it
// with a down state at all.
void tellCheckedChanged(TSpeedButton* button)
{
    if (button->heardAsCommand())
        return;
    QAccessible::State changed;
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
    QFont smallest = fittingFont();
    if (!parentWidget())
        return smallest;
    const auto size = [](const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(); };
    for (const TSpeedButton* other : parentWidget()->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly)) {
        if (other == this || other->font() != font())
            continue;
        const QFont fitting = other->fittingFont();
        if (size(fitting) < size(smallest))
            smallest = fitting;
    }
    return smallest;
}

QFont TSpeedButton::fittingFont() const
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
    qreal size = (inPixels ? font.pixelSize() : font.pointSizeF()) * room / width;
    size = std::max(1.0, std::floor(size / step) * step);
    for (;;) {
        if (inPixels)
            font.setPixelSize(int(size));
        else
            font.setPointSizeF(size);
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

namespace {

// As WCAG measures them: relative luminance, and the ratio of two.
qreal linearChannel(qreal value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor& color)
{
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF())
        + 0.0722 * linearChannel(color.blueF());
}

// The same figure for a screen pixel, from a table of the 256 values of a
// channel: the up face sorts a button's pixels by it, at the first paint
// too, where three powers a look took about 0.3 ms of the start-up.
qreal luminance(QRgb pixel)
{
    static const std::array<qreal, 256> linear = [] {
        std::array<qreal, 256> table{};
        for (int value = 0; value < 256; ++value)
            table[value] = linearChannel(QColor(value, value, value).redF());
        return table;
    }();
    return 0.2126 * linear[qRed(pixel)] + 0.7152 * linear[qGreen(pixel)] + 0.0722 * linear[qBlue(pixel)];
}

qreal contrast(const QColor& one, const QColor& other)
{
    const qreal a = luminance(one);
    const qreal b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, qreal part)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * part,
                            from.greenF() + (to.greenF() - from.greenF()) * part,
                            from.blueF() + (to.blueF() - from.blueF()) * part);
}

// The colour nearest to `color`, on its way to black or to white, whichever
// lies farther from `against`, that stands out from `against` by `ratio`.
QColor standingOut(const QColor& color, const QColor& against, qreal ratio)
{
    const QColor end = contrast(Qt::black, against) > contrast(Qt::white, against) ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step < 64; ++step) {
        // In the eight bits a screen shows, so that the ratio holds there.
        const QColor candidate = QColor(mixed(color, end, step / 64.0).rgb());
        if (contrast(candidate, against) >= ratio)
            return candidate;
    }
    return end;
}

// The up face is the style's gradient around the button colour: the down
// face keeps a little more than 3:1 from it, so that every pixel of the
// gradient is 3:1 away.
constexpr qreal downFromUp = 3.3;
constexpr qreal legibleCaption = 4.5;  // WCAG's ratio for text of this size

// A disabled caption stands out from its face as much as the theme's own
// disabled text does from its background, hardly more: a fifth more in
// colour, as the thin strokes of a small caption, smoothed, reach their
// colour only in part.
qreal disabledRatio(const QPalette& palette)
{
    return contrast(palette.color(QPalette::Disabled, QPalette::ButtonText),
                    palette.color(QPalette::Disabled, QPalette::Button)) * 1.2;
}

}  // namespace

QColor TSpeedButton::disabledCaption(const QPalette& palette, const QColor& face)
{
    return standingOut(palette.color(QPalette::Disabled, QPalette::ButtonText), face, disabledRatio(palette));
}

TSpeedButton::DownColors TSpeedButton::downColors(const QPalette& palette, const QColor& up)
{
    const QColor face = standingOut(palette.color(QPalette::Highlight), up, downFromUp);
    if (palette.currentColorGroup() == QPalette::Disabled) {
        // Where no caption is legible enough on that face (a high-contrast
        // theme's disabled text is far from its background), the face
        // gives way towards the up one: the caption comes first.
        QColor given = face;
        for (int step = 1; step <= 32 && contrast(disabledCaption(palette, given), given) < disabledRatio(palette); ++step)
            given = QColor(mixed(face, up, step / 32.0).rgb());
        return {given, disabledCaption(palette, given)};
    }
    const QColor accentText = palette.color(QPalette::HighlightedText);
    if (contrast(accentText, face) >= legibleCaption)
        return {face, accentText};
    // A darker (or lighter) accent may carry the theme's own caption
    // colour, if that takes it farther from the up face, not nearer.
    const QColor deeper = standingOut(face, accentText, legibleCaption);
    if (contrast(deeper, up) >= contrast(face, up) && contrast(deeper, accentText) >= legibleCaption)
        return {deeper, accentText};
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return {face, contrast(black, face) >= contrast(white, face) ? black : white};
}

// The up face as the style draws it, which need not be the palette's
// button colour (Fusion lightens a dark one): the middle of its inner
// pixels.
QColor TSpeedButton::upFace(const QStyleOptionButton& down) const
{
    QStyleOptionButton option = down;
    option.state &= ~(QStyle::State_Sunken | QStyle::State_On);
    option.state |= QStyle::State_Raised;
    QImage image(size(), QImage::Format_RGB32);
    image.fill(option.palette.color(QPalette::Window));
    {
        QPainter painter(&image);
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    std::vector<QRgb> pixels;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x)
            pixels.push_back(image.pixel(x, y));
    if (pixels.empty())
        return option.palette.color(QPalette::Button);
    std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end(),
                     [](QRgb a, QRgb b) { return luminance(a) < luminance(b); });
    return QColor(pixels[pixels.size() / 2]);
}

// Down, the face is the accent colour: the style's own sunken face, a
// shade darker than the up one, is hard to tell from it.
void TSpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);  // enabled or not, whatever the down state
    option.text = m_caption;
    option.state &= ~QStyle::State_HasFocus;
    if (m_down || (m_click.pressed() && m_hovered))
        option.state |= QStyle::State_Sunken;
    else
        option.state |= QStyle::State_Raised;
    if (m_down)
        option.state |= QStyle::State_On;
    painter.setFont(captionFont());
    if (!m_down) {
        // The style's disabled caption may be fainter on its face than the
        // theme's on its background (Fusion lightens a dark face).
        if (!isEnabled())
            option.palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                                    disabledCaption(option.palette, upFace(option)));
        painter.drawControl(QStyle::CE_PushButton, option);
        return;
    }
    const DownColors colors = downColors(option.palette, upFace(option));
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    painter.fillRect(rect().adjusted(2, 2, -2, -2), colors.face);
    option.palette.setColor(option.palette.currentColorGroup(), QPalette::ButtonText, colors.caption);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

// Screen readers hear of a button that becomes available or not, also
// while the focus is elsewhere.
void TSpeedButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && isVisible())
        announce(this, isEnabled() ? m_caption + QStringLiteral(" beschikbaar") : m_caption + QStringLiteral(" niet beschikbaar"));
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
    if (m_groupIndex != 0 && !m_down) {
        putDown();
        update();
        tellCheckedChanged(this);
        if (!m_heardAsCommand)
            announce(this, m_caption + QStringLiteral(" gekozen"));
    }
    runHandler([this] { emit Click(); });
}
