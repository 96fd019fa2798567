#ifndef PANELSTATUS_H
#define PANELSTATUS_H

// The state of a phone panel; also what the phone dialog is told.
enum PanelStatus { Disconnected = 0, Uninstalling = 1, Installing = 2, Ready = 3, Connecting = 4, ConnectFailed = 5 };

#endif
