#include "TMainMenu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <utility>

// Watches the keys of the whole application, as they come, before any
// control takes them: the menu bar never has the focus that would bring
// them to it, and the control that has it may take a key (the width field
// takes most) before it could reach the window.
class TMainMenu::Keys : public QObject {
public:
    explicit Keys(TMainMenu& bar) : QObject(&bar), m_bar(bar) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPressed(watched, *static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
            return keyReleased(watched, *static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::WindowDeactivate:
            m_altAlone = false;  // Alt with the mouse, or Alt+Tab to another window
            return false;
        default:
            return false;
        }
    }

private:
    // A key for one of the window's own controls (not for a dialog, nor for
    // the menu once it is open).
    bool inWindow(QObject* watched) const
    {
        const auto* widget = qobject_cast<QWidget*>(watched);
        return widget && m_bar.isVisible() && widget->window() == m_bar.window();
    }

    QMenu* openMenu() const
    {
        const QList<QAction*> menus = m_bar.actions();
        QMenu* menu = menus.isEmpty() ? nullptr : menus.first()->menu();
        return menu && menu->isVisible() ? menu : nullptr;
    }

    bool keyPressed(QObject* watched, const QKeyEvent& key)
    {
        if (QMenu* menu = openMenu(); menu && watched == menu && key.key() == Qt::Key_Escape && m_bar.m_focusBefore) {
            menu->hide();  // closed at once, keys back in the width field
            return true;
        }
        if (!inWindow(watched))
            return false;
        if (key.key() == Qt::Key_F10 && key.modifiers() == Qt::NoModifier) {
            m_bar.openFromKeyboard();
            return true;
        }
        if (key.key() != Qt::Key_Alt || !key.isAutoRepeat())
            m_altAlone = key.key() == Qt::Key_Alt && (key.modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
        return false;
    }

    bool keyReleased(QObject* watched, const QKeyEvent& key)
    {
        // Seen first by the window's handle, then by the control: only the
        // control's counts.
        if (!inWindow(watched) || key.key() != Qt::Key_Alt || !std::exchange(m_altAlone, false))
            return false;
        m_bar.openFromKeyboard();
        return true;
    }

    TMainMenu& m_bar;
    bool m_altAlone = false;  // Alt is down, and no other key or button came since
};

TMainMenu::TMainMenu(QWidget* parent) : QMenuBar(parent)
{
    qApp->installEventFilter(new Keys(*this));
}

void TMainMenu::openFromKeyboard()
{
    const QList<QAction*> menus = actions();
    QMenu* menu = menus.isEmpty() ? nullptr : menus.first()->menu();
    if (!menu || menu->isVisible() || !menus.first()->isEnabled())
        return;
    if (QWidget* focus = QApplication::focusWidget(); focus != this) {
        m_focusBefore = focus;
        setFocus(Qt::MenuBarFocusReason);
    }
    connect(menu, &QMenu::aboutToHide, this, &TMainMenu::giveFocusBack, Qt::UniqueConnection);
    setActiveAction(menus.first());
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().first());
}

void TMainMenu::giveFocusBack()
{
    QWidget* before = m_focusBefore.data();
    m_focusBefore.clear();
    if (before && QApplication::focusWidget() == this)
        before->setFocus(Qt::MenuBarFocusReason);
}

// Qt's own use of Alt would only light "Bestand" and move the keys to the
// menu bar, the menu still closed, where a user who does not see the light
// finds nothing; Alt opens the menu instead (see Keys).
bool TMainMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Alt || key == Qt::Key_Meta)
            return false;
    }
    return QMenuBar::eventFilter(watched, event);
}
