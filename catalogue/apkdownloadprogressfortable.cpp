/*
 * Builds the table's download-state cell: a fixed 150×50 widget with a right-aligned label and a
 * 0–100 bar without text placed over the same area. Only one of the two is visible at a time:
 * setProgress shows the bar and setDownloaded shows the label.
 */
#include "catalogue/apkdownloadprogressfortable.h"

#include <QLabel>
#include <QProgressBar>

ApkDownLoadProgressForTable::ApkDownLoadProgressForTable(QWidget *parent)
    : QWidget(parent), label(new QLabel(this)), bar(new QProgressBar(this))
{
    resize(150, 50);
    label->setGeometry(0, 0, 142, 50);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->setGeometry(16, 19, 126, 12);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    // A new cell starts in the label state with the not-downloaded text.
    setDownloaded(false);
}

void ApkDownLoadProgressForTable::setProgress(int value)
{
    bar->setValue(value);
    bar->show();
    label->hide();
}

void ApkDownLoadProgressForTable::setDownloaded(bool downloaded)
{
    label->setText(downloaded ? tr("下载完成") : tr("未下载"));
    label->show();
    bar->hide();
}

QString ApkDownLoadProgressForTable::text() const
{
    return label->text();
}

bool ApkDownLoadProgressForTable::isProgressShown() const
{
    return !bar->isHidden();
}
