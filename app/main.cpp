/*
 * Starts the application; a second start sends the running instance a wake-up line, allowing up to
 * 5000 ms, and exits with 0.
 */
#include "app/singleinstance.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));

    SingleInstance instance;
    if (instance.isRunning()) {
        instance.sendMessage(QStringLiteral("Wake up!"), 5000);
        return 0;
    }
    return runAsRunningInstance(app, instance);
}
