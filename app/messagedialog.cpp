/*
 * Runs a frameless modal dialog built from a designer form, with only OK shown until the caller
 * makes Cancel visible. Each button emits its own signal and then closes the dialog, so callers
 * either connect to those signals before exec() or use confirm() and notice(), which build, run
 * and discard a dialog in one call.
 */
#include "app/messagedialog.h"

#include "app/dialogstyle.h"
#include "app/framelessdrag.h"
#include "ui_messagedialog.h"

MessageDialog::MessageDialog(QWidget *parent) : QDialog(parent), ui(new Ui::MessageDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 39);
    setWindowTitle(tr("提示"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    DialogStyle::fillBackground(this);

    ui->pushButton_Close->setText(QStringLiteral("×"));
    ui->label->setFont(QFont(QStringLiteral("微软雅黑")));

    ui->pushButton_Cancel->hide();
    setModal(true);
    setMouseTracking(true);

    // Without the picture the label stays as the form left it.
    const QPixmap picture(QStringLiteral(":/pictures/res/exclamation.png"));
    if (!picture.isNull())
        ui->label_Image->setPixmap(
            picture.scaled(ui->label_Image->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

MessageDialog::~MessageDialog()
{
    delete ui;
}

void MessageDialog::setText(const QString &text)
{
    ui->label->setText(text);
}

void MessageDialog::setOkText(const QString &text)
{
    ui->pushButton_OK->setText(text);
}

void MessageDialog::setCancelText(const QString &text)
{
    ui->pushButton_Cancel->setText(text);
}

void MessageDialog::setOkVisible(bool visible)
{
    ui->pushButton_OK->setVisible(visible);
}

void MessageDialog::setCancelVisible(bool visible)
{
    ui->pushButton_Cancel->setVisible(visible);
}

bool MessageDialog::confirm(QWidget *parent, const QString &text, const QString &okText)
{
    MessageDialog dialog(parent);
    dialog.setText(text);
    dialog.setOkText(okText);
    dialog.setCancelText(tr("取消"));
    dialog.setCancelVisible(true);
    bool accepted = false;
    // Only the OK signal sets the flag, so Cancel, the × button or any other close returns false;
    // the connection's context is the dialog, so it ends with it.
    connect(&dialog, &MessageDialog::signalButtonOKClicked, &dialog, [&accepted] { accepted = true; });
    dialog.exec();
    return accepted;
}

void MessageDialog::notice(QWidget *parent, const QString &text)
{
    MessageDialog dialog(parent);
    dialog.setText(text);
    dialog.exec();
}

void MessageDialog::on_pushButton_OK_clicked()
{
    emit signalButtonOKClicked();
    close();
}

void MessageDialog::on_pushButton_Cancel_clicked()
{
    emit signalButtonCancelClicked();
    close();
}

void MessageDialog::on_pushButton_Close_clicked()
{
    emit signalButtonClosed();
    close();
}

void MessageDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The background is redone after every resize, so it follows the new size.
    DialogStyle::fillBackground(this);
}
