#include "catalogue/syncnotice.h"

#include "app/messagedialog.h"
#include "catalogue/resourses.h"

#include <QApplication>

namespace SyncNotice
{

void install(Resourses *resourses)
{
    // Installing twice would show every notice twice.
    static const char installedMark[] = "syncNoticeInstalled";
    if (resourses->property(installedMark).toBool())
        return;
    resourses->setProperty(installedMark, true);
    // Direct: the notice is modal where the request was made.
    QObject::connect(
        resourses, &Resourses::signalSyncBusy, resourses,
        [](const QString &message) {
            MessageDialog dialog(QApplication::activeWindow());
            dialog.setText(message);
            dialog.exec();
        },
        Qt::DirectConnection);
}

} // namespace SyncNotice
