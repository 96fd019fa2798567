#ifndef CONTACTUSDIALOG_H
#define CONTACTUSDIALOG_H

#include <QDialog>

namespace Ui
{
class ContactUsDialog;
}

// The contact picture with a close button; dragged by its title band.
class ContactUsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ContactUsDialog(QWidget *parent = nullptr);
    ~ContactUsDialog() override;

private slots:
    void on_pushButton_Close_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::ContactUsDialog *ui;
};

#endif
