#ifndef PACKAGEVIEW_H
#define PACKAGEVIEW_H

#include "catalogue/apk.h"
#include "catalogue/package.h"

#include <QWidget>

namespace Ui
{
class PackageView;
}

// One package card: name, application count and size, how much of it is downloaded,
// the one-click install and, for the user's own packages, deletion.
class PackageView : public QWidget
{
    Q_OBJECT
public:
    explicit PackageView(const Package &package, QWidget *parent = nullptr);
    ~PackageView() override;

    const Package &package() const { return current; }
    void setDeletable(bool deletable);
    void setSplitLineVisible(bool visible);
    // Percent of the applications whose file is in the store.
    static int downloadedPercent(const QList<Apk> &apks, bool *complete = nullptr);

signals:
    void signalPackageChanged();
    void signalInatallPackage(int id);
    void signalRemovePackage(int id);

public slots:
    void on_pushButton_Install_clicked();
    void on_pushButton_DeletePackage_clicked();
    void slotPackageImgclicked();
    void slotSetPackage(Package p);
    void slotDownloadOneApkFinished(Apk apk, bool result);

private:
    void updateDisplay();

    Ui::PackageView *ui;
    Package current;
};

#endif
