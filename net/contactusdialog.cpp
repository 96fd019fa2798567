/*
 * Shows the contact dialog as a frameless window that FramelessDrag lets the user move, with
 * corners rounded by DialogStyle on each paint; the close button only closes it, and the
 * destructor frees the generated form.
 */
#include "net/contactusdialog.h"

#include "app/framelessdrag.h"

#include "app/dialogstyle.h"
#include "ui_contactusdialog.h"

ContactUsDialog::ContactUsDialog(QWidget *parent) : QDialog(parent), ui(new Ui::ContactUsDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 39);
    setWindowTitle(tr("联系我们"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ui->pushButton_Close->setText(QStringLiteral("×"));
    setMouseTracking(true);
}

ContactUsDialog::~ContactUsDialog()
{
    delete ui;
}

void ContactUsDialog::on_pushButton_Close_clicked()
{
    close();
}

void ContactUsDialog::paintEvent(QPaintEvent *event)
{
    DialogStyle::roundCorners(this, 8);
    QDialog::paintEvent(event);
}
