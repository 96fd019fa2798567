#ifndef STATUBAR_H
#define STATUBAR_H

#include <QFrame>
#include <QStringList>

class QLabel;

// The bottom strip of the main window: catalogue messages on the left, the version (later
// the update messages) on the right.
class StatuBar : public QFrame
{
    Q_OBJECT
public:
    explicit StatuBar(QWidget *parent = nullptr);

    void setVersion(const QString &version);
    void setUpdateText(const QString &text);
    // toolTip: more about the text, shown on hovering it (cleared by the next text).
    void setResourceText(const QString &text, const QString &toolTip = QString());
    // A lasting warning in the middle (the record store, the account); each text once.
    void addNotice(const QString &text);

private:
    QLabel *resourceLabel;
    QLabel *middleLabel;
    QLabel *versionLabel;
    QStringList notices;
};

#endif
