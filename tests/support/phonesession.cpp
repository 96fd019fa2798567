/*
 * Runs a Phone in a worker thread and records every signal it emits into lists owned by the
 * session. Queued connections mean the lists are only touched in the test thread. installHelper
 * drives one helper install and waits for its outcome, and clearSignals empties the lists between
 * steps. freePhoneNumber and shortenHelperWaits prepare a port-based phone number and a config
 * file for sessions.
 */
#include "support/phonesession.h"

#include "catalogue/metatypes.h"
#include "phone/helperprotocol.h"
#include "support/adbserver.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QTest>

PhoneSession::PhoneSession(const QString &serial, int num) : phone(new Phone(serial, num))
{
    // Registered before connecting, because queued signals that carry catalogue types need their
    // metatypes.
    registerCatalogueMetaTypes();
    // Moved before the thread starts, so all of the phone's slots run in the worker thread.
    phone->moveToThread(&thread);
    connect(
        phone, &Phone::signalAppChanged, this,
        [this](int kind, int position, int total, long long internal, long long card, const QString &message) {
            appChanges.append({kind, position, total, internal, card, message});
        },
        Qt::QueuedConnection);
    connect(
        phone, &Phone::signalWorkFinished, this,
        [this](int type, int succeeded, int failed) {
            worksDone.append({type, succeeded, failed});
        },
        Qt::QueuedConnection);
    connect(
        phone, &Phone::signalPostLogResult, this, [this](const QString &text) { postResults.append(text); },
        Qt::QueuedConnection);
    connect(
        phone, &Phone::signalInstallTovuBoxFinished, this, [this](bool ok) { helperResults.append(ok); },
        Qt::QueuedConnection);
    connect(
        phone, &Phone::signalGetInstalledAppsFinished, this,
        [this](const QList<AppInfo> &apps) { appLists.append(apps); }, Qt::QueuedConnection);
    connect(
        phone, &Phone::signalGetInstalledAppIconFinised, this, [this](const AppInfo &app) { appDetails.append(app); },
        Qt::QueuedConnection);
    connect(
        phone, &Phone::signalPhoneFailure, this, [this](const QString &reason) { failures.append(reason); },
        Qt::QueuedConnection);
    thread.start();
}

PhoneSession::~PhoneSession()
{
    // deleteLater is posted before quit, so the phone is destroyed in its own thread. The wait is
    // limited to 10 s.
    phone->deleteLater();
    thread.quit();
    thread.wait(10000);
}

bool PhoneSession::installHelper(bool expected, int timeoutMs)
{
    // Counts the results before starting, so an outcome from an earlier install is not taken as
    // this one's.
    const int before = helperResults.size();
    // Emitted from this thread, the session's own connection queues it to the session.
    emit phone->signalStartInstallTovuBox();
    QDeadlineTimer deadline(timeoutMs);
    // qWait spins the event loop, which is what delivers the queued result into helperResults.
    while (helperResults.size() == before && !deadline.hasExpired())
        QTest::qWait(20);
    // Only the first result after the start is compared with expected.
    return helperResults.size() > before && helperResults.at(before) == expected;
}

void PhoneSession::clearSignals()
{
    appChanges.clear();
    worksDone.clear();
    postResults.clear();
    helperResults.clear();
    appLists.clear();
    appDetails.clear();
    failures.clear();
}

int freePhoneNumber()
{
    // A phone number whose channel port is free now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Subtracting the base maps a free port to the phone number whose channel port is that
        // port. For example, with a base of 10000 and a free port of 31234, the number is 21234.
        // Results that are not positive are retried.
        const int number = int(TestAdbServer::freePort()) - Phone::channelPortBase();
        if (number > 0)
            return number;
    }
    return 0;
}

void shortenHelperWaits(const QString &configPath, int startMs, int retryMs)
{
    // Values go under the Phone group of the INI file. sync writes them at once, so a session
    // started next reads them.
    QSettings settings(configPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Phone/helperStartDelayMs"), startMs);
    settings.setValue(QStringLiteral("Phone/helperRetryDelayMs"), retryMs);
    settings.sync();
}
