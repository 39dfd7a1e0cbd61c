#pragma once

#include <QMenu>

// A menu of the menu bar, like "Bestand". Qt runs a chosen command from deep
// inside its own menu code; here the command's handler runs afterwards,
// through runHandler, once the menu has closed.
class TMenuItem : public QMenu {
    Q_OBJECT

public:
    explicit TMenuItem(QWidget* parent = nullptr) : QMenu(parent) {}

protected:
    bool event(QEvent* event) override;
};
