#ifndef HEAD_H
#define HEAD_H

#include <QFrame>

class QTimer;

namespace Ui
{
class Head;
}

// The title bar: the two tab buttons, the window buttons, the head menu and the status of
// the install records still waiting for upload.
class Head : public QFrame
{
    Q_OBJECT
public:
    explicit Head(QWidget *parent = nullptr);
    ~Head() override;

    int currentTag() const { return tag; }

    // The first upload check after start and the interval of the later ones.
    static constexpr int firstUploadDelayMs = 8000;
    static constexpr int uploadIntervalMs = 180000;

signals:
    void signalHide();
    void signalClose();
    void signalTagChanged(int);

public slots:
    void slotSelectAppsItem();
    void slotSelectManageItem();

private slots:
    void on_pushButton_Menu_clicked();

public slots:
    void slotInstallRecordResult(bool, int count);
    void slotInstallRecordUploadStatus(bool busy);
    void slotTimeOut();

private:
    Ui::Head *ui;
    int tag = 0;
    QTimer *timer;
};

#endif
