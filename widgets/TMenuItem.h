#pragma once

#include <QMenu>

// A menu of the menu bar, like "Bestand". Its commands are QActions; a
// command's handler guards itself (see runHandler), since a screen reader
// or a shortcut can run a command without the menu.
class TMenuItem : public QMenu {
    Q_OBJECT

public:
    explicit TMenuItem(QWidget* parent = nullptr) : QMenu(parent) {}
};
