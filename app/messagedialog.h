#ifndef MESSAGEDIALOG_H
#define MESSAGEDIALOG_H

#include <QDialog>

namespace Ui
{
class MessageDialog;
}

// The one modal notice and question dialog: a notice with OK until setCancelVisible(true).
class MessageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MessageDialog(QWidget *parent = nullptr);
    ~MessageDialog() override;

    void setText(const QString &text);
    void setOkText(const QString &text);
    void setCancelText(const QString &text);
    void setOkVisible(bool visible);
    void setCancelVisible(bool visible);

    // Asks before something that cannot be undone; true only for the OK button.
    static bool confirm(QWidget *parent, const QString &text, const QString &okText);
    // A notice with OK, for a command that could not be carried out.
    static void notice(QWidget *parent, const QString &text);

signals:
    void signalButtonOKClicked();
    void signalButtonCancelClicked();
    void signalButtonClosed();

private slots:
    void on_pushButton_OK_clicked();
    void on_pushButton_Cancel_clicked();
    void on_pushButton_Close_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::MessageDialog *ui;
};

#endif
