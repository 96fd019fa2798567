#ifndef APKLOGOVIEWFORTABLE_H
#define APKLOGOVIEWFORTABLE_H

#include <QPixmap>
#include <QWidget>

class QLabel;

// The name cell of the application table: check mark, icon and name.
class ApkLogoViewForTable : public QWidget
{
    Q_OBJECT
public:
    explicit ApkLogoViewForTable(QWidget *parent = nullptr);

    void setChecked(bool checked);
    bool isChecked() const { return checked; }
    void setIcon(const QPixmap &icon);
    void setName(const QString &name);
    QString name() const;

private:
    QLabel *checkLabel;
    QLabel *iconLabel;
    QLabel *nameLabel;
    bool checked = false;
};

#endif
