/*
 * Login dialog that fills the account and password from the User object's remembered settings,
 * checks the fields, hashes a newly typed password and hands the login to User on a short timer.
 * User answers through loginResult, where an empty message means success: the settings are saved
 * and the dialog accepts, while any other message is shown. With showLoginWindow off, the dialog
 * submits itself once the event loop runs.
 */
#include "net/logindialog.h"

#include "app/dialogstyle.h"
#include "app/framelessdrag.h"
#include "app/messagedialog.h"
#include "ui_logindialog.h"

#include <QDebug>
#include <QTimer>

loginDialog::loginDialog(QWidget *parent) : QDialog(parent), ui(new Ui::loginDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 39);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowTitle(tr("登陆"));
    DialogStyle::fillBackground(this);

    connect(&user, &User::loginResult, this, &loginDialog::loginResult);
    connect(&user, &User::signalLoginNotice, this, &loginDialog::showNotice);

    ui->cb_rememberPwd->setChecked(user.rememberPwd);
    ui->cb_rememberUser->setChecked(user.rememberUser);
    if (user.rememberUser)
        ui->le_user->setText(user.channelId);
    // The password is restored only when both boxes were ticked, so remembering the password alone
    // fills nothing.
    if (user.rememberUser && user.rememberPwd)
        ui->le_pwd->setText(user.password);

    if (!user.showLoginWindow) {
        ui->le_user->setText(user.channelId);
        ui->le_pwd->setText(user.password);
        // Once the dialog runs, so that a message about empty fields has a window to belong to.
        QTimer::singleShot(0, this, &loginDialog::on_b_ok_clicked);
    }
}

loginDialog::~loginDialog()
{
    delete ui;
}

void loginDialog::on_b_ok_clicked()
{
    // A disabled button marks a login in flight, so a second click or the automatic submit cannot
    // start another one.
    if (!ui->b_ok->isEnabled())
        return;
    if (ui->le_user->text().isEmpty()) {
        showNotice(tr("请输入用户名!"));
        ui->le_user->setFocus();
        return;
    }
    user.channelId = ui->le_user->text();
    if (ui->le_pwd->text().isEmpty()) {
        showNotice(tr("请输入密码!"));
        ui->le_pwd->setFocus();
        return;
    }
    ui->b_ok->setEnabled(false);
    ui->b_ok->setText(tr("登录中..."));
    user.rememberPwd = ui->cb_rememberPwd->isChecked();
    user.rememberUser = ui->cb_rememberUser->isChecked();
    // Unchanged, the field still holds the stored digest, which is sent as it is.
    if (ui->le_pwd->text() != user.password)
        user.password = User::hashPassword(ui->le_pwd->text());
    QTimer::singleShot(50, &user, &User::slotLogin);
}

void loginDialog::on_b_cancel_clicked()
{
    reject();
}

void loginDialog::on_cb_rememberUser_toggled(bool) {}

void loginDialog::on_cb_rememberPwd_toggled(bool checked)
{
    // Unticked means the digest is not kept, even if this login never completes.
    if (!checked)
        User::forgetStoredPassword();
}

void loginDialog::loginResult(QString message)
{
    ui->b_ok->setEnabled(true);
    qDebug() << "loginResult" << message;
    if (!message.isEmpty()) {
        showNotice(message);
    } else {
        user.saveSettings();
        accept();
    }
    ui->b_ok->setText(tr("登录"));
}

void loginDialog::showNotice(const QString &message)
{
    // While the dialog is hidden, as during the automatic login, the notice has no parent, so it
    // still shows as a window of its own.
    MessageDialog dialog(isVisible() ? this : nullptr);
    dialog.setText(message);
    dialog.exec();
}

void loginDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The corner mask depends on the size, so it is rebuilt with a 6 px radius on every resize.
    DialogStyle::roundCorners(this, 6);
    DialogStyle::fillBackground(this);
}
