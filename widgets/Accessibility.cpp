#include "Accessibility.h"

#include "TColorButton.h"
#include "TPaintBox.h"
#include "TPanel.h"
#include "TSpeedButton.h"

#include <QAccessibleWidget>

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
    // or up: a check box.
    QAccessible::Role role() const override
    {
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
            return nameOr(button(), QStringLiteral("Kleur"));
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

QAccessibleInterface* interfaceFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("TSpeedButton"))
        return new SpeedButtonAccessible(static_cast<TSpeedButton*>(object));
    if (className == QLatin1String("TColorButton"))
        return new ColorButtonAccessible(static_cast<TColorButton*>(object));
    if (className == QLatin1String("TPaintBox"))
        return new QAccessibleWidget(static_cast<TPaintBox*>(object), QAccessible::Graphic);
    if (className == QLatin1String("TPanel"))  // a frame, to a screen reader, is a window
        return new QAccessibleWidget(static_cast<TPanel*>(object), QAccessible::ToolBar);
    return nullptr;
}

}  // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    (void)installed;
}
