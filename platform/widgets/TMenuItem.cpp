#include "TMenuItem.h"

#include "Handlers.h"

#include <QEvent>
#include <QMenuBar>
#include <QSignalBlocker>

#include <vector>

bool TMenuItem::event(QEvent* event)
{
    // A release of the mouse or a key (Return, Enter, Space) chooses a command.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::KeyPress)
        return QMenu::event(event);
    // Qt closes the menu and activates the command as usual, but the
    // command's own signal stays silent until Qt's code has returned. The
    // menu bar (or menu) this menu opened from still tells which it was.
    QAction* chosen = nullptr;
    const auto note = [&chosen](QAction* action) { chosen = action; };
    QMetaObject::Connection noting;
    if (auto* bar = qobject_cast<QMenuBar*>(parentWidget()))
        noting = connect(bar, &QMenuBar::triggered, this, note);
    else if (auto* menu = qobject_cast<QMenu*>(parentWidget()))
        noting = connect(menu, &QMenu::triggered, this, note);
    bool handled = false;
    {
        std::vector<QSignalBlocker> silent;
        for (QAction* action : actions())
            silent.emplace_back(action);
        handled = QMenu::event(event);
    }
    disconnect(noting);
    if (chosen && actions().contains(chosen))
        runHandler([chosen] { emit chosen->triggered(chosen->isChecked()); });
    return handled;
}
