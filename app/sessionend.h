#ifndef SESSIONEND_H
#define SESSIONEND_H

// The end of the desktop session (logout, shutdown: SIGTERM or SIGHUP on Linux, the session
// end message on Windows) is taken as a quit, so that the phones' runs end and the adb server
// is stopped as when the user quits. On Windows the toolkit already answers the session end
// with aboutToQuit; here the Unix signals are turned into a quit through the event loop.
namespace SessionEnd
{
void quitOnSessionEnd();
}

#endif
