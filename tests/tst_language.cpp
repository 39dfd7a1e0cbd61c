// The user's language: Qt's own dialogs speak it, the program's own texts
// stay as they are. Run by CTest with a Dutch locale and with one Qt has no
// translation for (KLADDO_WANT_CANCEL is the cancel button's text expected).
#include "Application.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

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

    // Both dialogs open wide enough for every column of their list, each
    // with its whole title and its whole entries (sizes, types, dates),
    // beside the open dialog's preview.
    void theDialogsShowEveryColumnWhole_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }

    void theDialogsShowEveryColumnWhole()
    {
        QFETCH(bool, saving);
        TForm1 form;
        Form1 = &form;
        QTemporaryDir folder;
        QFile big(folder.filePath("big picture.bmp"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write(QByteArray(239001, 'B')) == 239001);
        big.close();
        TPictureDialog& dialog = saving ? static_cast<TPictureDialog&>(*form.SavePictureDialog1) : *form.OpenPictureDialog1;
        dialog.setFileName(big.fileName());
        QStringList cut;
        int visible = 0;
        bool previewInside = true;
        QTimer::singleShot(100, [&] {
            auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            auto* list = shown->findChild<QTreeView*>("treeView");
            auto* model = list->model();
            // The entries are read after the dialog is up, and their types
            // after them, from another thread.
            const QDeadlineTimer deadline(30000);
            const auto typeOfFirst = [&] { return model->index(0, 2, list->rootIndex()).data().toString(); };
            while ((model->rowCount(list->rootIndex()) == 0 || !typeOfFirst().contains("BMP")) && !deadline.hasExpired())
                QTest::qWait(20);
            QTest::qWait(100);
            if (list->horizontalScrollBar()->isVisible())
                cut << "a scroll bar under the list";
            QHeaderView* header = list->header();
            for (int section = 0; section < header->count(); ++section) {
                const QString title = header->model()->headerData(section, Qt::Horizontal).toString();
                const QString entry = model->index(0, section, list->rootIndex()).data().toString();
                const int entries = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(section);
                if (header->sectionSize(section) < header->sectionSizeHint(section))
                    cut << title;
                else if (section > 0 && header->sectionSize(section) < entries)
                    cut << title + ": " + entry;
                else if (header->sectionViewportPosition(section) + header->sectionSize(section)
                         > list->viewport()->width())
                    cut << title + " (beyond the edge)";
                else
                    ++visible;
            }
            if (auto* preview = shown->findChild<QWidget*>("preview"))
                previewInside = shown->rect().contains(QRect(preview->mapTo(shown, QPoint()), preview->size()));
            shown->reject();
        });
        QVERIFY(!dialog.Execute());
        QCOMPARE(cut, QStringList());
        QCOMPARE(visible, 4);  // name, size, type, date
        QVERIFY(previewInside);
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
    // Qt's file dialog restores what was chosen last (its view, its columns'
    // widths) from the user's settings: the tests start afresh.
    const QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    Application application(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_language.moc"
