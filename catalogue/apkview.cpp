/*
 * A 100 by 100 grid tile with an icon button and a check button, both of which toggle selection,
 * plus a progress bar and a name label. setApk uses checkApkFile to learn whether the file is
 * present. When it is present, the check button shows and the bar hides. When it is missing, the
 * bar shows at 0, the check button hides and the selection clears. setSelected refuses to select a
 * tile without its file and emits signalSelectStatusChanged only on a real change with notify set.
 */
#include "catalogue/apkview.h"

#include "catalogue/appicon.h"
#include "catalogue/filesign.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

ApkView::ApkView(QWidget *parent)
    : QWidget(parent), iconButton(new QPushButton(this)), checkButton(new QPushButton(this)),
      progressBar(new QProgressBar(this)), nameLabel(new QLabel(this))
{
    setFixedSize(100, 100);
    iconButton->setObjectName(QStringLiteral("pushButton_Icon"));
    iconButton->setGeometry(20, 0, 60, 60);
    iconButton->setFocusPolicy(Qt::NoFocus);
    iconButton->setCursor(Qt::PointingHandCursor);
    checkButton->setObjectName(QStringLiteral("pushButton_Check"));
    checkButton->setGeometry(15, 40, 25, 25);
    checkButton->setFocusPolicy(Qt::NoFocus);
    checkButton->setCursor(Qt::PointingHandCursor);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(15, 66, 70, 10);
    progressBar->setRange(0, 100);
    progressBar->setTextVisible(false);
    nameLabel->setObjectName(QStringLiteral("label_Name"));
    nameLabel->setAlignment(Qt::AlignCenter);
    nameLabel->setGeometry(0, 70, 100, 20);
    connect(iconButton, &QPushButton::clicked, this, &ApkView::slotChicked);
    connect(checkButton, &QPushButton::clicked, this, &ApkView::slotChicked);
    showCheckMark();
}

void ApkView::setApk(const Apk &apk, bool requestMissingIcon)
{
    record = apk;
    const QString name = apk.resourceName;
    // Names longer than eight characters are cut to eight on the label; the tooltip keeps the full
    // name.
    nameLabel->setText(name.size() > 8 ? name.left(8) : name);
    nameLabel->setToolTip(name);
    iconButton->setStyleSheet(
        QStringLiteral("QPushButton {border-image: url(%1);}").arg(AppIcon::iconPath(apk, requestMissingIcon)));
    downloaded = checkApkFile(apk, false);
    if (downloaded) {
        progressBar->hide();
        nameLabel->move(0, 70);
        checkButton->show();
    } else {
        progressBar->setValue(0);
        progressBar->show();
        // The name moves 5 pixels down while the progress bar is shown.
        nameLabel->move(0, 75);
        checkButton->hide();
        // A tile cannot stay selected once its file is gone.
        selected = false;
    }
    showCheckMark();
}

bool ApkView::setSelected(bool select, bool notify)
{
    // This check comes first, so a click on the icon of a tile without its file does nothing.
    if (select && !downloaded)
        return false;
    // Setting the same state is no change: it returns false and sends no signal.
    if (select == selected)
        return false;
    selected = select;
    showCheckMark();
    if (notify)
        emit signalSelectStatusChanged(record.resourceId, selected);
    return true;
}

void ApkView::setProgress(int value)
{
    progressBar->setValue(value);
}

int ApkView::progress() const
{
    return progressBar->value();
}

void ApkView::slotChicked()
{
    // notify keeps its default here, so a user click always reports the change to listeners.
    setSelected(!selected);
}

void ApkView::showCheckMark()
{
    checkButton->setStyleSheet(QStringLiteral("QPushButton {border: none; border-image: url(%1);}")
                                   .arg(selected ? QStringLiteral(":/pictures/res/button_app_select.png")
                                                 : QStringLiteral(":/pictures/res/button_app_unselect.png")));
}
