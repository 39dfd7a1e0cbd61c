// The user's language: Qt's own dialogs speak it, the program's own texts
// stay as they are. Run by CTest with a Dutch locale and with one Qt has no
// translation for (KLADDO_WANT_CANCEL is the cancel button's text expected).
#include "Application.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestLanguage : public QObject {
    Q_OBJECT

private slots:
    void standardDialogsSpeakTheUsersLanguage()
    {
        TForm1 form;
        Form1 = &form;
        QString title;
        QString cancel;
        QTimer::singleShot(100, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
                cancel = buttons->button(QDialogButtonBox::Cancel)->text();
            dialog->reject();
        });
        QVERIFY(!form.OpenPictureDialog1->Execute());
        QCOMPARE(title, QString("Open existing file"));
        QCOMPARE(cancel, qEnvironmentVariable("KLADDO_WANT_CANCEL"));
    }

    void theProgramsOwnTextsStay()
    {
        TForm1 form;
        QCOMPARE(form.MenuItem1->title(), QString("Bestand"));
        QCOMPARE(form.SavePictureDialog1->title(), QString("Save file as"));
        QStringList captions;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            box->reject();
        });
        Application::errorDialog("kladdo", "text");
        captions.sort();
        QCOMPARE(captions, (QStringList{"&OK", "Abort"}));
    }
};

int main(int argc, char** argv)
{
    Application application(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_language.moc"
