/*
 * Turns the shared picture dialog into one that takes a name for a file that need not exist yet.
 */
#include "TSavePictureDialog.h"

#include <QFileDialog>

TSavePictureDialog::TSavePictureDialog(QWidget* parent) : TPictureDialog(parent, QStringLiteral("Save file as")) {}

void TSavePictureDialog::prepare(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
}
