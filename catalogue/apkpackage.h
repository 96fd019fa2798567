#ifndef APKPACKAGE_H
#define APKPACKAGE_H

#include <QString>
#include <QWidget>

class QPushButton;

// One category button of the application page: a picture and the category name.
class ApkPackage : public QWidget
{
    Q_OBJECT
public:
    ApkPackage(int id, const QString &name, QWidget *parent = nullptr);

    int packageId() const { return id; }
    QString name() const;
    bool isChecked() const { return checked; }
    void setChecked(bool check);

signals:
    void signalClicked(int id);

public slots:
    void slotClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int id;
    bool checked = false;
    QPushButton *imageButton;
    QPushButton *textButton;
};

#endif
