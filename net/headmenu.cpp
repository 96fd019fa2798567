/*
 * Builds the head popup menu: a fixed-size frameless popup shaped by a mask bitmap and painted
 * with a background picture, holding four flat icon buttons at fixed heights. Each button hides
 * the menu and starts its action: a bug report, the settlement address in the browser, the contact
 * dialog or the about text. The reporting flag keeps a second report from starting until BugReport
 * signals its end, and the outcome is shown in a message dialog. instance() creates one shared
 * menu on first use.
 */
#include "net/headmenu.h"

#include "app/aboutinfo.h"
#include "app/messagedialog.h"
#include "net/bugreport.h"
#include "net/contactusdialog.h"
#include "net/reportsettings.h"

#include <QApplication>
#include <QBitmap>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

HeadMenu::HeadMenu(QWidget *parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), report(new BugReport(this))
{
    setObjectName(QStringLiteral("HeadMenu"));
    setFixedSize(116, 164);
    const QBitmap shape(QStringLiteral(":/pictures/res/menu_background1.bmp"));
    // Without the bitmap the popup stays rectangular.
    if (!shape.isNull())
        setMask(shape);

    // The entries sit between the separators of the background picture.
    connect(addEntry(QStringLiteral("pushButton_Error"), QStringLiteral(":/pictures/res/menu_error.png"), 14),
            &QPushButton::clicked, this, &HeadMenu::slotError);
    connect(addEntry(QStringLiteral("pushButton_AccountMange"),
                     QStringLiteral(":/pictures/res/menu_account_management.png"), 53),
            &QPushButton::clicked, this, &HeadMenu::slotAccountMange);
    connect(addEntry(QStringLiteral("pushButton_Contact"), QStringLiteral(":/pictures/res/menu_contant.png"), 91),
            &QPushButton::clicked, this, &HeadMenu::slotContact);
    connect(addEntry(QStringLiteral("pushButton_About"), QStringLiteral(":/pictures/res/menu_about.png"), 129),
            &QPushButton::clicked, this, &HeadMenu::slotAbout);
    connect(report, &BugReport::signalBugReportFinished, this, &HeadMenu::soltBugReportFinished);
}

HeadMenu *HeadMenu::instance()
{
    // Built on the first call only; every later call returns the same menu.
    static HeadMenu *menu = [] {
        auto *created = new HeadMenu();
        // Without a parent nobody else ends it; its report thread must stop before the
        // application object goes.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, created, &QObject::deleteLater);
        return created;
    }();
    return menu;
}

void HeadMenu::popUpAt(const QWidget *button)
{
    // Opens 5 pixels right of and 15 below the button's top-left corner, in screen coordinates.
    move(button->mapToGlobal(QPoint(0, 0)) + QPoint(5, 15));
    show();
}

QPushButton *HeadMenu::addEntry(const QString &objectName, const QString &icon, int y)
{
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setGeometry(8, y, 100, 30);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(100, 30));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void HeadMenu::slotError()
{
    // reporting is cleared only in soltBugReportFinished, so clicks during an upload start
    // nothing.
    if (!reporting) {
        reporting = true;
        report->startReport();
    }
    hide();
}

void HeadMenu::slotAccountMange()
{
    hide();
    // Read again at each click; an invalid or empty address is only logged and nothing opens.
    const QUrl address(ReportSettings::load().settlementUrl);
    if (!address.isValid() || address.isEmpty()) {
        qDebug() << "slotAccountMange invalid address" << address.toString();
        return;
    }
    QDesktopServices::openUrl(address);
}

void HeadMenu::slotContact()
{
    // No parent and WA_DeleteOnClose: the dialog frees itself when closed, apart from the menu,
    // which hides right after.
    auto *dialog = new ContactUsDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desktop = screen->geometry();
        // Centred on the primary screen from the dialog's own size; with no screen it keeps its
        // default place.
        dialog->move((desktop.width() - dialog->width()) / 2, (desktop.height() - dialog->height()) / 2);
    }
    dialog->show();
    hide();
}

void HeadMenu::slotAbout()
{
    hide();
    // The menu is hidden before exec, which blocks until the about text is closed.
    MessageDialog dialog;
    dialog.setText(AboutInfo::text());
    dialog.exec();
}

void HeadMenu::soltBugReportFinished(bool result)
{
    // result is BugReport's error flag, so true picks the first text. reporting is cleared before
    // the blocking dialog opens.
    reporting = false;
    MessageDialog dialog;
    dialog.setText(result ? tr("错误报告提交失败!") : tr("错误报告提交成功!"));
    dialog.exec();
}

void HeadMenu::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // The picture is drawn on every paint over the frame, inside the mask set in the constructor.
    painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/pictures/res/menu_background.png")));
}
