#ifndef APKDOWNLOADPROGRESSFORTABLE_H
#define APKDOWNLOADPROGRESSFORTABLE_H

#include <QWidget>

class QLabel;
class QProgressBar;

// The download state cell of the application table: a text, or a bar while downloading.
class ApkDownLoadProgressForTable : public QWidget
{
    Q_OBJECT
public:
    explicit ApkDownLoadProgressForTable(QWidget *parent = nullptr);

    void setProgress(int value);
    void setDownloaded(bool downloaded);
    QString text() const;
    bool isProgressShown() const;

private:
    QLabel *label;
    QProgressBar *bar;
};

#endif
