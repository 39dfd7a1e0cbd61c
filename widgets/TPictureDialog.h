#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFileDialog;

// What the picture file dialogs share: Qt's own file dialog (the same on
// every desktop) with the twelve picture types, reopened in the folder of
// the file confirmed last with that file's path in the name box. The type
// chosen only filters the list; no extension is ever added to a name.
class TPictureDialog : public QObject {
    Q_OBJECT

public:
    // Asks for a file name; no value: cancelled. Tests answer it.
    using Answer = std::function<std::optional<QString>(TPictureDialog& dialog)>;
    static Answer answer;

    // Shows the dialog; true when the user confirmed a file.
    bool Execute();
    // The full path of the file confirmed last; kept when cancelled.
    QString FileName() const { return m_fileName; }
    // Takes a file as if it had been confirmed here (made absolute from the
    // current folder): the dialog then reopens at it.
    void setFileName(const QString& fileName);

    QString title() const { return m_title; }
    // "Graphic (*.png;*.xpm;...)" first, "All files (*.*)" last.
    static QStringList filterLabels();
    QString selectedFilter() const { return filterLabels().value(m_filterIndex); }

protected:
    TPictureDialog(QWidget* parent, QString title);
    virtual void prepare(QFileDialog& dialog) = 0;

private:
    void applyFilter(QFileDialog& dialog, int index);
    void takeOverTypes(QFileDialog& dialog, int& chosen);
    void showWholePath(QFileDialog& dialog);
    void followTypedName(QFileDialog& dialog);

    QString m_title;
    QString m_fileName;
    int m_filterIndex = 0;
};
