#ifndef LOGINDIALOG_H
#define LOGINDIALOG_H

#include "net/user.h"

#include <QDialog>

namespace Ui
{
class loginDialog;
}

// Asks for the account and password and logs in, online or against the last online login.
// Accepted once the user is logged in.
class loginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit loginDialog(QWidget *parent = nullptr);
    ~loginDialog() override;

    const User &account() const { return user; }

private slots:
    void on_b_ok_clicked();
    void on_b_cancel_clicked();
    void on_cb_rememberUser_toggled(bool checked);
    void on_cb_rememberPwd_toggled(bool checked);
    void loginResult(QString message);
    void showNotice(const QString &message);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::loginDialog *ui;
    User user;
};

#endif
