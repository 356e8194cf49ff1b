#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

class QCustomPlot;
class QPagedPaintDevice;

// The pages of an incident report, painted by one code path for a PDF file and a printer.
// Text stays text (in Inter), the chart stays vector; only the map is a picture.
namespace reportpages {

struct JournalLine
{
    QString time;
    QString level;
    QString text;
};

struct Content
{
    QString title;                           // "Инцидент"
    QString sensor;                          // "Группа/Датчик"
    QString key;                             // "group/sensor"
    QList<QPair<QString, QString>> vehicle;  // label, value; the empty ones left out
    QList<QPair<QString, QString>> incident; // start, end, duration, figures
    QImage map;                              // drawn into the map's box; null: no picture
    QString mapNote;                         // over the map's corner; empty: none
    QString mapAttribution;                  // the tiles' credit, bottom right; empty: none
    QString mapLegend;                       // under the map
    bool journalAvailable = false;
    QList<JournalLine> journal; // oldest first
    int journalMore = 0;        // entries left out beyond the lines
    QDateTime made;
    QString version;
};

// Text of the journal section when its request failed.
QString journalUnavailableText();
// "… и ещё N записей".
QString moreEntriesText(int n);
// "стр. X из Y".
QString pageText(int page, int pages);

// Paints the report on `device`, which must be set up for its pages (A4 portrait); `chart`
// as it is drawn now, with its markers and bounds. The pages painted; 0 when the device
// could not be painted on.
int paint(QPagedPaintDevice *device, const Content &content, QCustomPlot *chart);

} // namespace reportpages
