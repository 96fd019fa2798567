/*
 * Runs the primary instance from setup to event loop: log, translation, style sheet and
 * session-end handling first, then the terms dialog while its marker file is absent, the login
 * dialog, and finally the main window and app.exec(). A second start's message goes to the active
 * modal dialog until the window exists, and to the window after that.
 */
#include "app/startup.h"
#include "app/agreedialog.h"
#include "app/dialogstyle.h"
#include "app/filelog.h"
#include "app/mainwindow.h"
#include "app/paths.h"
#include "app/sessionend.h"
#include "app/singleinstance.h"
#include "app/translation.h"
#include "net/logindialog.h"
#include "net/serviceconfig.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QTranslator>

int runAsRunningInstance(QApplication &app, SingleInstance &instance)
{
    FileLog::install();
    QTranslator translator;
    Translation::installToolkitTranslation(app, translator);
    FileLog::trimLogFile();
    // Before the first window: every window takes its look from this one sheet.
    app.setStyleSheet(DialogStyle::applicationStyleSheet());
    // Logout or shutdown ends the program as a quit does.
    SessionEnd::quitOnSessionEnd();

    // Until the main window exists, a second start brings whatever dialog is open to the front.
    const QMetaObject::Connection beforeWindow =
        QObject::connect(&instance, &SingleInstance::messageReceived, &app, [](const QString &message) {
            qDebug() << "messageReceived" << message;
            if (QWidget *window = QApplication::activeModalWidget()) {
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                window->raise();
                window->activateWindow();
            }
        });

    ServiceConfig::instance();

    const QString marker = AppPaths::dataFile(QStringLiteral("agreefile.b"));
    // The marker is created empty on acceptance; if it cannot be written, the terms are asked for
    // again on the next start.
    if (!QFile::exists(marker)) {
        agreeDialog terms;
        qDebug("--------1");
        if (terms.exec() == QDialog::Accepted) {
            QFile file(marker);
            if (file.open(QIODevice::WriteOnly))
                file.close();
        } else {
            qDebug("--------2");
            return -1;
        }
    }

    loginDialog login(nullptr);
    if (login.exec() != QDialog::Accepted)
        return -1;

    MainWindow window;
    // Dropped before the window's own connection is made, so no message is handled twice.
    QObject::disconnect(beforeWindow);
    QObject::connect(&instance, &SingleInstance::messageReceived, &window, &MainWindow::slotMessageReceived);
    window.show();
    const int result = app.exec();
    qDebug("----------end----------- %d", result);
    return result;
}
