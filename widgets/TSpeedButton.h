#pragma once

#include "LeftClick.h"

#include <QWidget>

class QStyleOptionButton;

// A tool-strip button that stays down. Buttons of one parent sharing a
// GroupIndex are exclusive: a click puts the clicked one down and the others
// up. A click on a button that is down already still runs Click. Only a
// completed left click on an enabled button counts; enabling or disabling
// never changes the down state nor runs Click. It never takes the focus.
class TSpeedButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE setGroupIndex)
    Q_PROPERTY(bool Down READ Down WRITE setDown)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE setAllowAllUp)

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption);
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int groupIndex) { m_groupIndex = groupIndex; }
    bool Down() const { return m_down; }
    void setDown(bool down);
    bool AllowAllUp() const { return m_allowAllUp; }
    void setAllowAllUp(bool allowAllUp) { m_allowAllUp = allowAllUp; }

    QSize sizeHint() const override;

    // The font the caption is drawn in: the button's own, or smaller where
    // the whole caption would not fit between its margins. The form's sizes
    // hold whatever font the desktop gives; a larger one must not cut the
    // caption's first and last letters off. The buttons of one strip shrink
    // together, to the size at which the tightest caption fits, so that
    // their captions stay one size.
    QFont captionFont() const;

    // A button whose down state tells the user nothing, as that of a
    // command that is clicked again and again: screen readers hear it as
    // a push button, without a down state.
    bool heardAsCommand() const { return m_heardAsCommand; }
    void setHeardAsCommand(bool command) { m_heardAsCommand = command; }

    // The colours of the down face and of its caption in this palette's
    // current group: the accent, standing out from the up face by 3:1 at
    // least, and a caption as legible on it as the theme's own.
    struct DownColors {
        QColor face;
        QColor caption;
    };
    static DownColors downColors(const QPalette& palette, const QColor& up);
    static QColor disabledCaption(const QPalette& palette, const QColor& face);

    // What a completed left click does: on an enabled button, the group's
    // rules, then Click once. Also the press action of screen readers.
    void click();

signals:
    void Click();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void putDown();
    QFont fittingFont() const;
    QColor upFace(const QStyleOptionButton& down) const;

    QString m_caption;
    int m_groupIndex = 0;
    bool m_down = false;
    bool m_allowAllUp = false;
    bool m_heardAsCommand = false;
    LeftClick m_click;
    bool m_hovered = false;  // the click's button is held over it now
};
