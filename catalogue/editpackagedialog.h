#ifndef EDITPACKAGEDIALOG_H
#define EDITPACKAGEDIALOG_H

#include "catalogue/package.h"

#include <QDialog>

namespace Ui
{
class EditPackageDialog;
}

// Shows a package: a server package read-only, a user package with its name and
// applications editable (every catalogue application listed, the package's own checked).
class EditPackageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EditPackageDialog(int packageId, QWidget *parent = nullptr);
    ~EditPackageDialog() override;

    bool isEditable() const { return editable; }
    int packageId() const { return shownPackageId; }

signals:
    void signalPackageChanged(Package package);

public slots:
    void on_pushButton_OK_clicked();
    void slotPackageNameChanged(QString text);
    void on_pushButton_Cancel_clicked();
    void on_pushButton_SelectAll_clicked();
    void on_pushButton_SelectInvert_clicked();
    void on_pushButton_Close_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadPackage(int id);
    void showTotals();
    void showAppLogos(const QList<Apk> &apks);

    Ui::EditPackageDialog *ui;
    int shownPackageId = -1;
    bool editable = false;
    bool totalsPending = false;
};

#endif
