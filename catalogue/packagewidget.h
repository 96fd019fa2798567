#ifndef PACKAGEWIDGET_H
#define PACKAGEWIDGET_H

#include <QList>
#include <QWidget>

namespace Ui
{
class PackageWidget;
}
class PackageView;
struct Package;
class QHBoxLayout;

// The package page: a card per server package, then one per user package, and the
// button that adds a user package.
class PackageWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PackageWidget(QWidget *parent = nullptr);
    ~PackageWidget() override;

    void refresh();
    QList<PackageView *> cards() const { return packageViews; }

signals:
    void signalInatallPackage(int id);
    void signalPackageChanged();

public slots:
    void slotDeletePackage(int id);
    void on_pushButton_AddPackage_clicked();
    void slotSetScrollAreaValue();

private:
    void addCard(const Package &package, bool deletable);

    Ui::PackageWidget *ui;
    QWidget *cardRow;
    QHBoxLayout *cardLayout;
    QList<PackageView *> packageViews;
    bool scrollToNewCard = false;
};

#endif
