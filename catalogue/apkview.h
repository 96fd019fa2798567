#ifndef APKVIEW_H
#define APKVIEW_H

#include "catalogue/apk.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// One application tile of the grid: icon, check mark, download progress and name.
// Only an application whose file is in the store can be selected.
class ApkView : public QWidget
{
    Q_OBJECT
public:
    explicit ApkView(QWidget *parent = nullptr);

    // Shows the record; a missing icon is asked for when requestMissingIcon is set.
    void setApk(const Apk &apk, bool requestMissingIcon = true);
    const Apk &apk() const { return record; }
    bool isSelected() const { return selected; }
    bool isDownloaded() const { return downloaded; }
    // Returns whether the state changed; notify emits signalSelectStatusChanged then.
    bool setSelected(bool select, bool notify = true);
    void setProgress(int value);
    int progress() const;

signals:
    void signalSelectStatusChanged(int resourceId, bool selected);

public slots:
    void slotChicked();

private:
    void showCheckMark();

    QPushButton *iconButton;
    QPushButton *checkButton;
    QProgressBar *progressBar;
    QLabel *nameLabel;
    Apk record;
    bool selected = false;
    bool downloaded = false;
};

#endif
