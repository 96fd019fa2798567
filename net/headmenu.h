#ifndef HEADMENU_H
#define HEADMENU_H

#include <QFrame>

class BugReport;
class QPushButton;

// The title bar's pop-up menu: error report, settlement pages, contact dialog, about.
class HeadMenu : public QFrame
{
    Q_OBJECT
public:
    explicit HeadMenu(QWidget *parent = nullptr);

    // The one menu of the process, made without parent on first use.
    static HeadMenu *instance();
    // Shows the menu with its top-left corner 5 px right of and 15 px below the button's.
    void popUpAt(const QWidget *button);

    bool isReporting() const { return reporting; }
    BugReport *bugReport() const { return report; }

public slots:
    void slotError();
    void slotAccountMange();
    void slotContact();
    void slotAbout();
    void soltBugReportFinished(bool result);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *addEntry(const QString &objectName, const QString &icon, int y);

    BugReport *report;
    bool reporting = false;
};

#endif
