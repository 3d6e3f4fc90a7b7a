// What screen readers learn of the dialog: its name and role, what labels
// each field, and nothing of what is typed into a field that hides it.
#pragma once

class QApplication;
class QLabel;
class QString;
class QWidget;

// The application, its accessibility reduced as above for every dialog it
// shows. Takes the place of QApplication's constructor.
QApplication *PmAccessNewApplication(int &cArgs, char **apszArgs);
// Before the dialog shows: names it with its title, gives it the role of a
// dialog, and links each static text to the entry field it labels.
void PmAccessDialog(QWidget *pdlg);
// Gives a label without text its text, which reports a passing state
// (Caps Lock on) and is announced when the label shows.
void PmAccessNotice(QLabel *plbl, const QString &str);
