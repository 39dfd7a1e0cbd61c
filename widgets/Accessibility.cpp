#include "Accessibility.h"

#include "TColorButton.h"
#include "TMainMenu.h"
#include "TPaintBox.h"
#include "TPanel.h"
#include "TSpeedButton.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>

#include <dlfcn.h>

namespace {

// A name set on the widget (in the form) wins over the one it would have.
QString nameOr(const QWidget* widget, const QString& fallback)
{
    return widget->accessibleName().isEmpty() ? fallback : widget->accessibleName();
}

class SpeedButtonAccessible : public QAccessibleWidget {
public:
    explicit SpeedButtonAccessible(TSpeedButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    // Screen readers speak no state for a push button, only for the roles
    // that have one. A button of a group is one of its choices, exactly one
    // of them down once clicked: a radio button. A button on its own is down
    // or up: a check box. A command is clicked, its down state says nothing:
    // a push button.
    QAccessible::Role role() const override
    {
        if (button()->heardAsCommand())
            return QAccessible::Button;
        return button()->GroupIndex() != 0 ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? nameOr(button(), button()->Caption()) : QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        // Down is told both ways: checked, as the role says it, and pressed,
        // as toggle buttons tell it.
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->heardAsCommand())
            return state;
        state.checkable = true;
        state.checked = button()->Down();
        state.pressed = button()->Down();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            button()->click();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TSpeedButton* button() const { return static_cast<TSpeedButton*>(widget()); }
};

class ColorButtonAccessible : public QAccessibleWidget {
public:
    explicit ColorButtonAccessible(TColorButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override
    {
        const QColor color = button()->color();
        switch (kind) {
        case QAccessible::Name:
            // Screen readers say a button's name wherever they meet it, its
            // description only when asked.
            return nameOr(button(), QStringLiteral("Kleur")) + QStringLiteral(": ") + colorInWords(color);
        case QAccessible::Description:
            return QStringLiteral("rood %1, groen %2, blauw %3").arg(color.red()).arg(color.green()).arg(color.blue());
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QStringList actionNames() const override { return {pressAction()}; }

    // The colour dialog waits for the user; the screen reader that asked
    // for the press should not wait with it, so it opens from the event
    // loop, as after a click.
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            QMetaObject::invokeMethod(button(), &TColorButton::click, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TColorButton* button() const { return static_cast<TColorButton*>(widget()); }
};

// A menu of the menu bar, "Bestand". Qt's own view of such an item says
// it has the focus whenever it is lit: also while the pointer only passes
// over it, or after a click opened it, with the keyboard focus still in the
// width field, so that two controls would claim the focus at once. This
// one has it only while the menu bar has the keyboard's focus and its menu
// is closed; once the menu is open, its chosen command has it.
class MainMenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MainMenuItemAccessible(TMainMenu* bar, QAction* action) : m_bar(bar), m_action(action) {}

    bool isValid() const override { return m_bar && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar); }
    int childCount() const override { return m_action->menu() ? 1 : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && m_action->menu() ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && m_action->menu() && child->object() == m_action->menu() ? 0 : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* menu = child(0);
        return menu && menu->rect().contains(x, y) ? menu : nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? QString(m_action->text()).remove('&') : QString();
    }

    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::MenuItem; }

    QRect rect() const override
    {
        return m_bar->actionGeometry(m_action).translated(m_bar->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !m_bar->isVisible() || !m_action->isVisible();
        state.disabled = !m_action->isEnabled();
        state.hotTracked = m_bar->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, m_bar);
        const bool menuOpen = m_action->menu() && m_action->menu()->isVisible();
        state.focused = m_bar->hasFocus() && m_bar->activeAction() == m_action && !menuOpen;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {showMenuAction()}; }

    // Opened as the keyboard opens it, so that the keys follow the screen
    // reader into the menu; a second press closes it.
    void doAction(const QString& action) override
    {
        if (action != showMenuAction() || !m_action->isEnabled() || !m_action->menu())
            return;
        if (m_action->menu()->isVisible())
            m_action->menu()->hide();
        else if (m_bar->actions().value(0) == m_action)
            m_bar->openFromKeyboard();
        else
            m_bar->setActiveAction(m_action);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TMainMenu> m_bar;
    QPointer<QAction> m_action;
};

// The menu bar a menu's own item is on, if it is ours.
TMainMenu* mainMenuOf(QAction* action)
{
    if (!action->menu())
        return nullptr;
    for (QObject* holder : action->associatedObjects())
        if (auto* bar = qobject_cast<TMainMenu*>(holder))
            return bar;
    return nullptr;
}

// A notification no one sees, a pixel of the window: shown anew for every
// message, under the message as its name. A screen reader speaks a
// notification that shows wherever the focus is, and nothing else that
// changes away from the focus. It hides again a while later, so that a
// review of the window does not find an old message; not at once, as a
// screen reader drops a showing that is undone before it got to it.
class Announcement : public QWidget {
public:
    explicit Announcement(QWidget* window) : QWidget(window)
    {
        setObjectName(QStringLiteral("announcement"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 1, 1);
        hide();
        m_hideLater.setSingleShot(true);
        m_hideLater.setInterval(5000);
        QObject::connect(&m_hideLater, &QTimer::timeout, this, &QWidget::hide);
    }

    void add(const QString& message)
    {
        if (m_waiting.isEmpty())
            QTimer::singleShot(0, this, [this] { tell(); });
        if (!m_waiting.contains(message))
            m_waiting << message;
    }

private:
    void tell()
    {
        setAccessibleName(m_waiting.join(QStringLiteral(", ")));
        m_waiting.clear();
        hide();
        show();
        m_hideLater.start();
    }

    QStringList m_waiting;
    QTimer m_hideLater;
};

QAccessibleInterface* interfaceFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget"))
        if (auto* announcement = dynamic_cast<Announcement*>(object))
            return new QAccessibleWidget(announcement, QAccessible::Notification);
    if (className == QLatin1String("TSpeedButton"))
        return new SpeedButtonAccessible(static_cast<TSpeedButton*>(object));
    if (className == QLatin1String("TColorButton"))
        return new ColorButtonAccessible(static_cast<TColorButton*>(object));
    if (className == QLatin1String("TPaintBox"))
        return new QAccessibleWidget(static_cast<TPaintBox*>(object), QAccessible::Graphic);
    if (className == QLatin1String("QAction"))
        if (TMainMenu* bar = mainMenuOf(static_cast<QAction*>(object)))
            return new MainMenuItemAccessible(bar, static_cast<QAction*>(object));
    if (className == QLatin1String("TPanel"))  // a frame, to a screen reader, is a window
        return new QAccessibleWidget(static_cast<TPanel*>(object), QAccessible::ToolBar);
    return nullptr;
}

// The name of the GTK theme, where GTK draws Qt's dialogs and gives its
// colours (Qt's GTK platform theme has it loaded), else empty. GTK_THEME
// wins over the desktop's setting, as it does in GTK.
QString gtkThemeName()
{
    // Looked for only where already loaded: this program never loads GTK.
    const auto loaded = [](const char* library) { return dlopen(library, RTLD_LAZY | RTLD_NOLOAD); };
    void* gtk = loaded("libgtk-3.so.0");
    void* gobject = loaded("libgobject-2.0.so.0");
    void* glib = loaded("libglib-2.0.so.0");
    const auto close = qScopeGuard([&] {
        for (void* library : {gtk, gobject, glib})
            if (library)
                dlclose(library);
    });
    if (!gtk || !gobject || !glib)
        return QString();
    using SettingsGetDefault = void* (*)();
    using ObjectGet = void (*)(void*, const char*, ...);
    using Free = void (*)(void*);
    const auto settingsGetDefault = reinterpret_cast<SettingsGetDefault>(dlsym(gtk, "gtk_settings_get_default"));
    const auto objectGet = reinterpret_cast<ObjectGet>(dlsym(gobject, "g_object_get"));
    const auto free = reinterpret_cast<Free>(dlsym(glib, "g_free"));
    if (!settingsGetDefault || !objectGet || !free)
        return QString();
    const QString forced = qEnvironmentVariable("GTK_THEME");
    if (!forced.isEmpty())
        return forced.section(QLatin1Char(':'), 0, 0);
    void* settings = settingsGetDefault();
    if (!settings)
        return QString();
    char* name = nullptr;
    objectGet(settings, "gtk-theme-name", &name, nullptr);
    const QString theme = QString::fromUtf8(name);
    free(name);
    return theme;
}

// Black on white, or white on black, with the accent and disabled text as
// far from the background as GTK's high-contrast themes keep theirs.
QPalette highContrastPalette(bool inverse)
{
    const QColor background = inverse ? QColor(Qt::black) : QColor(Qt::white);
    const QColor text = inverse ? QColor(Qt::white) : QColor(Qt::black);
    const QColor accent = inverse ? QColor(0xa4, 0xc8, 0xff) : QColor(0x1a, 0x4f, 0xb3);
    const QColor disabled = inverse ? QColor(0xa6, 0xa6, 0xa6) : QColor(0x59, 0x59, 0x59);
    QPalette palette(text, background, text, text, text, text, text, background, background);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, background);
    palette.setColor(QPalette::ToolTipBase, background);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Link, accent);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, disabled);
    return palette;
}

// Qt's GTK support takes a dark palette from a dark GTK theme, but leaves
// the high-contrast ones aside: they would look as Adwaita does.
void followHighContrastTheme()
{
    const QString theme = gtkThemeName();
    if (theme.compare(QLatin1String("HighContrast"), Qt::CaseInsensitive) == 0)
        QApplication::setPalette(highContrastPalette(false));
    else if (theme.compare(QLatin1String("HighContrastInverse"), Qt::CaseInsensitive) == 0)
        QApplication::setPalette(highContrastPalette(true));
}

}  // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        followHighContrastTheme();
        return true;
    }();
    (void)installed;
}

void announce(QWidget* from, const QString& message)
{
    QWidget* window = from->window();
    auto* announcement = dynamic_cast<Announcement*>(
        window->findChild<QWidget*>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly));
    if (!announcement)
        announcement = new Announcement(window);
    announcement->add(message);
}

QString colorInWords(const QColor& color)
{
    // The sixteen colours of the old VGA palette, the ones a picture's
    // colours are most often named after.
    static const std::pair<QRgb, const char*> named[] = {
        {0x000000, "zwart"},      {0xFFFFFF, "wit"},         {0xFF0000, "rood"},       {0x00FF00, "felgroen"},
        {0x0000FF, "blauw"},      {0xFFFF00, "geel"},        {0x00FFFF, "cyaan"},      {0xFF00FF, "magenta"},
        {0x800000, "donkerrood"}, {0x008000, "groen"},       {0x000080, "donkerblauw"}, {0x808000, "olijfgroen"},
        {0x800080, "paars"},      {0x008080, "blauwgroen"},  {0x808080, "grijs"},      {0xC0C0C0, "lichtgrijs"},
    };
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    for (const auto& [value, name] : named)
        if (value == rgb)
            return QString::fromLatin1(name);
    return QStringLiteral("rood %1, groen %2, blauw %3").arg(color.red()).arg(color.green()).arg(color.blue());
}
