#ifndef TRANSLATION_H
#define TRANSLATION_H

class QCoreApplication;
class QTranslator;

namespace Translation
{
// Loads the toolkit's Chinese catalogue (:/qm/qt_zh_CN.qm and the catalogues it names) into
// translator and installs it; false, with a warning in the log, when it could not be loaded.
bool installToolkitTranslation(QCoreApplication &app, QTranslator &translator);
} // namespace Translation

#endif
