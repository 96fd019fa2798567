#include "app/translation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

namespace Translation
{

bool installToolkitTranslation(QCoreApplication &app, QTranslator &translator)
{
    // Without it the toolkit's own texts (standard buttons, context menus) stay English.
    if (!translator.load(QStringLiteral(":/qm/qt_zh_CN.qm"))) {
        qWarning() << "installToolkitTranslation: cannot load \":/qm/qt_zh_CN.qm\"";
        return false;
    }
    return app.installTranslator(&translator);
}

} // namespace Translation
