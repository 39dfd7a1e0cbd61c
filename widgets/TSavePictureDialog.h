#pragma once

#include "TPictureDialog.h"

// The dialog of "Opslaan": it does not ask before replacing a file.
class TSavePictureDialog : public TPictureDialog {
    Q_OBJECT

public:
    explicit TSavePictureDialog(QWidget* parent = nullptr);

protected:
    void prepare(QFileDialog& dialog) override;
};
