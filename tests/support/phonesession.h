#ifndef TEST_PHONESESSION_H
#define TEST_PHONESESSION_H

#include "catalogue/appinfo.h"
#include "phone/phone.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <type_traits>

// A phone session in a thread of its own, arranged as the phone panel does it, with every
// signal the panel listens to collected in the test's thread (queued, as the panel gets them).
class PhoneSession : public QObject
{
    Q_OBJECT
public:
    struct AppChange {
        int kind;
        int position;
        int total;
        long long systemAvailSize;
        long long sdcardAvailSize;
        QString message;
    };
    struct WorkDone {
        int type;
        int succeeded;
        int failed;
    };

    PhoneSession(const QString &serial, int num);
    ~PhoneSession() override;

    // Runs f in the session's thread, waits for it and hands back its result. The blocking
    // call waits inside the toolkit, out of the thread sanitizer's sight; the flag shows it
    // the hand-over.
    template <typename F> auto call(F f) -> decltype(f())
    {
        std::atomic<bool> done{false};
        if constexpr (std::is_void_v<decltype(f())>) {
            QMetaObject::invokeMethod(
                phone,
                [&] {
                    f();
                    done.store(true, std::memory_order_release);
                },
                Qt::BlockingQueuedConnection);
            done.load(std::memory_order_acquire);
        } else {
            decltype(f()) result{};
            QMetaObject::invokeMethod(
                phone,
                [&] {
                    result = f();
                    done.store(true, std::memory_order_release);
                },
                Qt::BlockingQueuedConnection);
            done.load(std::memory_order_acquire);
            return result;
        }
    }

    // Starts the helper install as the panel does, and waits for its outcome; false when
    // no outcome came in time or it was not `expected`.
    bool installHelper(bool expected = true, int timeoutMs = 30000);
    void clearSignals();

    QThread thread;
    Phone *phone;

    QList<AppChange> appChanges;
    QList<WorkDone> worksDone;
    QStringList postResults;
    QList<bool> helperResults;
    QList<QList<AppInfo>> appLists;
    QList<AppInfo> appDetails;
    QStringList failures; // signalPhoneFailure
};

// A loopback port nobody listens on, as a phone number: the session's channel port then
// cannot meet another test's.
int freePhoneNumber();

// Writes the helper's start and retry waits into the config file at configPath, so that
// sessions need not wait the product's 3 s and 5 s.
void shortenHelperWaits(const QString &configPath, int startMs, int retryMs);

#endif
