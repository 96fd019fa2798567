/*
 * Declares the terms dialog. Its on_ slot names let the uic-generated setup connect them by name
 * to the form's buttons and check box.
 */
#ifndef AGREEDIALOG_H
#define AGREEDIALOG_H

#include <QDialog>

namespace Ui
{
class agreeDialog;
}

// The terms of use, accepted once per installation.
class agreeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit agreeDialog(QWidget *parent = nullptr);
    ~agreeDialog() override;

private slots:
    void on_b_ok_clicked();
    void on_b_cancel_clicked();
    void on_checkBox_toggled(bool checked);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::agreeDialog *ui;
};

#endif
