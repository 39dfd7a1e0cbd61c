#pragma once

#include "unit1.h"

#include <QTest>

#include <memory>

// The main window made and shown as main() does, once it is on screen.
inline std::unique_ptr<TForm1> showMainWindow()
{
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("the main window did not come up");
    return form;
}
