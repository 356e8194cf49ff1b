#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "tests/support/boxrecorder.h"

class FakeDevice;
class QLineEdit;
class QPushButton;
class QWidget;
class ServerWidget;

// Reaching into the main window's settings tab the way an operator would: by the object
// names of its widgets.
namespace settingspage {

// A device document with every block the tab edits and members it must leave alone.
QJsonObject fullDocument();
QJsonObject withoutHosts(QJsonObject document);
// The compact "EXTRA" text of the Vigil entry, as the console writes it.
QByteArray vigilExtra(const QString &ip, const QString &user, const QString &password,
                      const QString &serial);

// The twelve fields of the tab, left column first.
const QStringList &fieldNames();
QLineEdit *field(QWidget *window, const QString &name);
QStringList fieldTexts(QWidget *window);
QPushButton *button(QWidget *window, const QString &name);

// Rows of the server list in layout order, including removed rows not yet deleted.
QList<ServerWidget *> rowWidgets(QWidget *window);
// "domain|port" for each row, after pending deletions have run.
QStringList rows(QWidget *window);
void removeRow(ServerWidget *row);
void flushDeletes();

// Makes the device keep what is posted to it, as the real device does.
void keepPostedDocument(FakeDevice &device);

// "icon|title|text|parent" or "...|noparent"; icons in lower case.
QString describe(const BoxRecorder::Box &box);
QStringList describe(const QList<BoxRecorder::Box> &boxes);
// True when each actual line matches the expected one; one "*" in an expected line
// stands for any text.
bool matches(const QStringList &actual, const QStringList &expected);

// A base URL on which nothing listens.
QString refusedUrl();

} // namespace settingspage
