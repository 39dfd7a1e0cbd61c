#pragma once

#include <QMenuBar>
#include <QPointer>

// The window's menu bar. Besides the mouse, the keyboard opens its first
// menu, as desktops let every program's menu bar be opened, shortcuts or
// none: F10, or Alt pressed and released on its own, drops it down with its
// first command chosen; Up and Down choose, Return runs, Escape closes it.
// Until then every key goes where it went: digits, Up and Down to the
// width field.
class TMainMenu : public QMenuBar {
    Q_OBJECT

public:
    explicit TMainMenu(QWidget* parent = nullptr);

    // Drops the first menu down for the keyboard, its first command chosen.
    // The keyboard focus is the menu bar's while the menu is open, and goes
    // back where it was when the menu closes, however it closes.
    void openFromKeyboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Keys;

    void giveFocusBack();

    QPointer<QWidget> m_focusBefore;  // where the keys went before the menu opened
};
