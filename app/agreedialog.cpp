/*
 * Shows the terms from agree.html beside the executable. The user can accept only after ticking
 * the box, and accept or reject gives the caller the dialog's result. The frameless window is
 * dragged by its top 40 pixels. Its background and rounded mask are redone on every resize.
 */
#include "app/agreedialog.h"

#include "app/dialogstyle.h"
#include "app/framelessdrag.h"
#include "app/paths.h"
#include "ui_agreedialog.h"

#include <QDebug>
#include <QFile>

agreeDialog::agreeDialog(QWidget *parent) : QDialog(parent), ui(new Ui::agreeDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 40);
    // Only on_checkBox_toggled turns this back on.
    ui->b_ok->setEnabled(false);
    setWindowTitle(tr("使用协议"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    DialogStyle::fillBackground(this);

    const QString path = AppPaths::appFile(QStringLiteral("agree.html"));
    QFile file(path);
    // If the file cannot be opened, the browser stays empty, yet the dialog still opens and can be
    // accepted.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ui->textBrowser->setHtml(QString::fromUtf8(file.readAll()));
        file.close();
    } else {
        qWarning() << "open file failed:" << path;
        ui->textBrowser->setHtml(QString());
    }

    ui->checkBox->setText(tr("同意本协议内容"));
    ui->b_ok->setText(tr("确定"));
    ui->b_cancel->setText(tr("取消"));
    ui->label->setText(QStringLiteral("<b><font color=\"#3ab9ff\">%1</font></b>").arg(tr("途沃助手使用协议")));
}

agreeDialog::~agreeDialog()
{
    delete ui;
}

void agreeDialog::on_b_ok_clicked()
{
    accept();
}

void agreeDialog::on_b_cancel_clicked()
{
    reject();
}

void agreeDialog::on_checkBox_toggled(bool checked)
{
    ui->b_ok->setEnabled(checked);
}

void agreeDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The mask and the scaled background both depend on the new size, so they follow the base
    // class resize.
    DialogStyle::roundCorners(this, 6);
    DialogStyle::fillBackground(this);
}
