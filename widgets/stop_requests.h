// Requests to stop from outside the window (Ctrl-C or a TERM from the terminal on Linux, the
// console's Ctrl-C or close on Windows) close it as the operator would, so that the port is
// closed on the way out. One file per OS.
#pragma once

class QObject;
class QWidget;

void closeOnStopRequests(QWidget* window, QObject* owner);
