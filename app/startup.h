#ifndef STARTUP_H
#define STARTUP_H

class QApplication;
class SingleInstance;

// What start-up does once this process holds the installation: the Qt translation, the file
// log and its trim, the service configuration, the terms of use, the login and the main
// window; returns the exit code (-1 when the terms or the login were declined). main() and
// the end-to-end test both run it, so the test walks the program's own road.
int runAsRunningInstance(QApplication &app, SingleInstance &instance);

#endif
