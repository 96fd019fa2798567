#ifndef TEST_LOGCAPTURE_H
#define TEST_LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The messages of every thread while it exists, in place of the message handler that was
// there before (restored at the end). One at a time.
class LogCapture
{
public:
    enum Kinds {
        Everything,
        WarningsOnly, // warnings and worse
    };
    // passOn: each message still goes to the previous handler too (the test's output).
    explicit LogCapture(Kinds kinds = Everything, bool passOn = false);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }
    // Whether a line starts with `start` and contains `part`.
    bool any(const QString &start, const QString &part = QString()) const;
    void clear();
};

#endif
