// The real program, driven: the same entry function as main(), with a start-up hook that
// answers the connection dialog, reports every message box and the main window on stdout
// and closes the window when told to. Options (all before the program's own arguments):
//   --address A --port P    typed into the connection dialog (omitted: fields left empty)
//   --escape                close the connection dialog with Escape instead
//   --quit-after MS         close the main window MS milliseconds after it is shown
//   --visit-tabs            make each tab current in turn (one per 300 ms) before quitting,
//                           printing "CONTENT <tab>|<counts>" for each
//   --screenshot DIR        save the dialog, the window and each answered message box
//                           ("box-N.png") as PNG files into DIR
//   --dump-settings         print the settings form when the window is shown:
//                           "SETTINGS <field>|<text>" (masked fields: "<hidden:N>") and
//                           "SETTINGS rows|<server rows>"
//   --open-incident         open the first incident's details dialog, wait until its map
//                           scene has loaded ("INCIDENT <status>"), close the dialog and
//                           then the window; map tiles are kept off the public server
//   --chart-screenshots     open the first incident's details, point at its chart and save
//                           "incident-chart.png", go on to the statistics tab with
//                           "Перейти к статистике", point at that chart and save
//                           "statistics-chart.png" (into the --screenshot DIR), then close;
//                           map tiles are kept off the public server
//   --real-time SENSOR      on the statistics tab, pick SENSOR ("GROUP/KEY") and press
//                           "В реальном времени"; once loaded, print "REALTIME <samples>|
//                           <view from>|<view to>|<last key>|<resident MiB>" and save
//                           "statistics-realtime.png" (into the --screenshot DIR)
//   --export-journal FILE   on the journal tab, press "Экспорт в CSV…" and save to FILE;
//                           once two pages have arrived, save "export-progress.png" (the
//                           window's area of the screen, the progress dialog over it) into
//                           the --screenshot DIR and print "EXPORT <label>|<note>"
//   --map-shot FILE         with --open-incident: once the map's tiles have loaded (or
//                           failed), save the map's picture as FILE and print "MAPSHOT
//                           <view left> <view top> <zoom>|<note shown: 1 or 0>|<its reason>"
//                           (the view's top left as a world pixel at that zoom)
//   --soak SEED             once the window is shown, hand it to a seeded restless operator
//                           that also answers the message boxes (tests/e2e/driver/soakactor.h)
// Every message box is also reported as "SHOWN <icon>|<title>|<text>" the moment it is
// shown, even one that closes before it could be answered.
#include "app/application.h"
#include "tests/e2e/driver/soakactor.h"
#include "tests/support/localonlyproxy.h"
#include "views/settings/serverwidget.h"
#include "views/chart/chartcursor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QGeoCoordinate>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QScreen>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <qcustomplot.h>

#include <QtMath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
struct Options
{
    QString address;
    QString port;
    bool escape = false;
    int quitAfterMs = -1;
    bool visitTabs = false;
    QString screenshotDir;
    bool dumpSettings = false;
    bool soak = false;
    quint64 soakSeed = 0;
    bool openIncident = false;
    bool chartScreenshots = false;
    QString realTimeSensor;
    QString exportJournal;
    QString mapShot;
};

void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
    std::fflush(stdout);
}

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Question:
        return QStringLiteral("question");
    default:
        return QStringLiteral("none");
    }
}

// What a page shows, as counts a test can check: visible rows and cards by class, and
// the entries of its drop-downs.
QString pageContent(QWidget *page)
{
    static const QStringList rowClasses{"SensorWidget", "AlarmWidget", "LogWidget", "ServerWidget"};
    QStringList parts;
    for (const QString &cls : rowClasses) {
        int visible = 0;
        for (QWidget *w : page->findChildren<QWidget *>())
            visible += w->isVisible() && QLatin1String(w->metaObject()->className()) == cls;
        if (visible)
            parts.append(QStringLiteral("%1=%2").arg(cls).arg(visible));
    }
    for (QComboBox *box : page->findChildren<QComboBox *>())
        parts.append(QStringLiteral("%1=%2").arg(box->objectName()).arg(box->count()));
    return parts.join(QLatin1Char(' '));
}

// A box shown while the application quits closes at once, before the poll below sees it.
class ShownBoxReporter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                say(QStringLiteral("SHOWN %1|%2|%3")
                        .arg(iconName(box->icon()), box->windowTitle(), box->text()));
        }
        return false;
    }
};

void dumpSettings(QWidget *window)
{
    auto *page = window->findChild<QWidget *>(QStringLiteral("settingsTab"));
    if (!page)
        return;
    const QList<QLineEdit *> edits = page->findChildren<QLineEdit *>();
    for (QLineEdit *e : edits) {
        if (qobject_cast<ServerWidget *>(e->parentWidget()))
            continue;
        const QString text = e->echoMode() == QLineEdit::Normal
                                 ? e->text()
                                 : QStringLiteral("<hidden:%1>").arg(e->text().size());
        say(QStringLiteral("SETTINGS %1|%2").arg(e->objectName(), text));
    }
    say(QStringLiteral("SETTINGS rows|%1").arg(page->findChildren<ServerWidget *>().size()));
}

void shoot(QWidget *w, const Options &o, const QString &name)
{
    if (o.screenshotDir.isEmpty())
        return;
    QDir().mkpath(o.screenshotDir);
    w->grab().save(o.screenshotDir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The export's file dialog gets the file; its progress dialog is shot once two pages are in.
bool answerExport(QWidget *modal, const Options &o)
{
    if (auto *files = qobject_cast<QFileDialog *>(modal)) {
        if (files->property("tarnAnswered").toBool())
            return true;
        files->setProperty("tarnAnswered", true);
        files->setOption(QFileDialog::DontConfirmOverwrite);
        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(o.exportJournal);
        QPointer<QFileDialog> guard(files);
        QTimer::singleShot(0, files, [guard] {
            if (guard)
                static_cast<QDialog *>(guard.data())->accept();
        });
        return true;
    }
    auto *progress = qobject_cast<QProgressDialog *>(modal);
    if (!progress)
        return false;
    if (progress->property("tarnShot").toBool() || progress->value() < 48)
        return true;
    progress->setProperty("tarnShot", true);
    const QLabel *note = progress->findChild<QLabel *>(QStringLiteral("exportNote"));
    say(QStringLiteral("EXPORT %1|%2").arg(progress->labelText(), note ? note->text() : QString()));
    if (!o.screenshotDir.isEmpty()) {
        QWidget *window = progress->parentWidget()->window();
        const QRect area = window->frameGeometry();
        QDir().mkpath(o.screenshotDir);
        window->screen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(o.screenshotDir + QStringLiteral("/export-progress.png"));
    }
    return true;
}

// Moves the pointer onto the series, 60 % of the way along the visible keys, the way an
// operator's mouse would, so the chart shows its readout.
void pointAtSeries(QCustomPlot *plot)
{
    if (!plot || plot->graphCount() == 0 || plot->graph(0)->data()->isEmpty())
        return;
    const QRect area = plot->axisRect()->rect();
    const double key = plot->xAxis->pixelToCoord(area.left() + area.width() * 0.6);
    const QCPGraphDataContainer &data = *plot->graph(0)->data();
    const QCPGraphData &sample = *(data.constBegin() + chartcursor::nearestSample(data, key));
    const QPointF at(plot->xAxis->coordToPixel(sample.key),
                     plot->yAxis->coordToPixel(sample.value));
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
}

// The incident dialog is open: point at its chart, save it, and leave for the statistics.
void shootIncidentDialog(QWidget *dialog, const Options &o)
{
    QPointer<QWidget> guard(dialog);
    QTimer::singleShot(1500, dialog, [guard, o] {
        if (!guard)
            return;
        pointAtSeries(guard->findChild<QCustomPlot *>(QStringLiteral("chart")));
        shoot(guard, o, QStringLiteral("incident-chart"));
        say(QStringLiteral("SHOT incident-chart"));
        if (auto *b = guard->findChild<QPushButton *>(QStringLiteral("statisticButton")))
            b->click();
    });
}

// After the jump from the incident: the statistics tab shows the incident's span.
void shootStatistics(QMainWindow *window, const Options &o)
{
    QPointer<QMainWindow> win(window);
    QTimer::singleShot(800, window, [win, o] {
        if (!win)
            return;
        pointAtSeries(win->findChild<QCustomPlot *>(QStringLiteral("statisticChart")));
        shoot(win, o, QStringLiteral("statistics-chart"));
        say(QStringLiteral("SHOT statistics-chart"));
        say(QStringLiteral("CLOSING"));
        win->close();
    });
}

// Waits (up to 20 s) until the map's tiles have loaded or failed, or it says it has none,
// then saves its picture and says where the view is, and whether the map shows its note
// for missing tiles.
void shootMap(QQuickWidget *widget, const QString &file, std::function<void()> done)
{
    QPointer<QQuickWidget> map(widget);
    auto *timer = new QTimer(widget);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, widget, [map, file, done, timer, waited] {
        QQuickItem *root = map ? map->rootObject() : nullptr;
        QObject *scene = root ? root->findChild<QObject *>(QStringLiteral("map")) : nullptr;
        if (!scene)
            return;
        bool loading = false;
        int tiles = 0;
        for (QQuickItem *item : qobject_cast<QQuickItem *>(scene)->childItems()) {
            if (item->objectName() != QLatin1String("tile") ||
                item->property("source").toUrl().isEmpty())
                continue;
            ++tiles;
            loading = loading || item->property("status").toInt() == 2; // Image.Loading
        }
        auto *note = root->findChild<QQuickItem *>(QStringLiteral("tilesUnavailable"));
        const bool noTiles = tiles == 0 && note && note->isVisible();
        if ((loading || (tiles == 0 && !noTiles)) && waited->elapsed() < 20000)
            return;
        timer->stop();
        // Let the last tiles reach the picture.
        QTimer::singleShot(300, map, [map, file, done, scene] {
            const QImage picture = map->grabFramebuffer();
            picture.save(file);
            const QGeoCoordinate c = scene->property("center").value<QGeoCoordinate>();
            const double zoom = scene->property("zoomLevel").toDouble();
            const double world = 256.0 * std::pow(2.0, zoom);
            const double s = std::sin(qDegreesToRadians(c.latitude()));
            const double left = (c.longitude() + 180.0) / 360.0 * world - picture.width() / 2.0;
            const double top = (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * world -
                               picture.height() / 2.0;
            auto *note = map->rootObject()->findChild<QQuickItem *>(
                QStringLiteral("tilesUnavailable"));
            say(QStringLiteral("MAPSHOT %1 %2 %3|%4|%5")
                    .arg(left, 0, 'f', 3)
                    .arg(top, 0, 'f', 3)
                    .arg(zoom)
                    .arg(note && note->isVisible() ? 1 : 0)
                    .arg(note ? note->property("toolTip").toString() : QString()));
            done();
        });
    });
    timer->start(50);
}

void openFirstIncident(QMainWindow *window, QTabWidget *tabs)
{
    // Room for the whole statistics chart in the picture.
    window->resize(1920, 1080);
    tabs->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("incidentsTab")));
    auto *button = tabs->currentWidget()->findChild<QPushButton *>(QStringLiteral("infoButton"));
    if (!button) {
        say(QStringLiteral("SHOT no incident to open"));
        window->close();
        return;
    }
    // The dialog runs modally inside click(): let this timer's handler return first.
    QPointer<QPushButton> guard(button);
    QTimer::singleShot(0, window, [guard] {
        if (guard)
            guard->click();
    });
}
} // namespace

qint64 residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

void showRealTime(QMainWindow *window, QTabWidget *tabs, const Options &o)
{
    tabs->setCurrentIndex(2);
    auto *sensors = window->findChild<QComboBox *>(QStringLiteral("sensorSelectStatistic"));
    auto *button = window->findChild<QPushButton *>(QStringLiteral("realTimeButtonStatistic"));
    auto *chart = window->findChild<QCustomPlot *>(QStringLiteral("statisticChart"));
    if (!sensors || !button || !chart)
        return;
    const int index = sensors->findData(o.realTimeSensor);
    if (index >= 0)
        sensors->setCurrentIndex(index);
    QPointer<QMainWindow> win(window);
    button->click(); // returns once the history is shown
    if (!win)
        return;
    const QCPRange view = chart->xAxis->range();
    const auto data = chart->graph(0)->data();
    say(QStringLiteral("REALTIME %1|%2|%3|%4|%5")
            .arg(data->size())
            .arg(qint64(view.lower))
            .arg(qint64(view.upper))
            .arg(data->isEmpty() ? 0 : qint64((data->constEnd() - 1)->key))
            .arg(residentMiB()));
    shoot(window, o, QStringLiteral("statistics-realtime"));
}

int main(int argc, char *argv[])
{
    Options options;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        auto next = [&] { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
        if (a == QLatin1String("--address"))
            options.address = next();
        else if (a == QLatin1String("--port"))
            options.port = next();
        else if (a == QLatin1String("--escape"))
            options.escape = true;
        else if (a == QLatin1String("--quit-after"))
            options.quitAfterMs = next().toInt();
        else if (a == QLatin1String("--visit-tabs"))
            options.visitTabs = true;
        else if (a == QLatin1String("--screenshot"))
            options.screenshotDir = next();
        else if (a == QLatin1String("--dump-settings"))
            options.dumpSettings = true;
        else if (a == QLatin1String("--soak")) {
            options.soak = true;
            options.soakSeed = next().toULongLong();
        } else if (a == QLatin1String("--open-incident"))
            options.openIncident = true;
        else if (a == QLatin1String("--chart-screenshots"))
            options.chartScreenshots = true;
        else if (a == QLatin1String("--real-time"))
            options.realTimeSensor = next();
        else if (a == QLatin1String("--export-journal"))
            options.exportJournal = next();
        else if (a == QLatin1String("--map-shot"))
            options.mapShot = next();
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    tarn::setStartupHook([options](QApplication &app) {
        app.installEventFilter(new ShownBoxReporter(&app));
        if (options.soak) // its dialogs may show a map: keep it off the public tile server
            QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
        auto *poll = new QTimer(&app);
        poll->setInterval(10);
        auto windowSeen = std::make_shared<bool>(false);
        auto formAnswered = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, &app, [options, poll, windowSeen, formAnswered] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (box && options.soak && *windowSeen)
                return; // the soak actor answers, in its own time
            if (box) {
                if (!box->isVisible())
                    return;
                say(QStringLiteral("BOX %1|%2|%3|%4")
                        .arg(iconName(box->icon()), box->windowTitle(), box->text(),
                             box->parentWidget() ? QStringLiteral("parent")
                                                 : QStringLiteral("noparent")));
                static int boxesShot = 0;
                shoot(box, options, QStringLiteral("box-%1").arg(++boxesShot));
                QAbstractButton *b = box->defaultButton();
                if (!b && !box->buttons().isEmpty())
                    b = box->buttons().first();
                QPointer<QAbstractButton> guard(b);
                poll->stop();
                QTimer::singleShot(0, poll, [guard, poll] {
                    if (guard)
                        guard->click();
                    poll->start();
                });
                return;
            }
            if (options.openIncident && modal &&
                modal->objectName() == QLatin1String("alarmdialog")) {
                // Closed once its scene has settled (loaded or failed), then the window.
                auto *map = modal->findChild<QQuickWidget *>(QStringLiteral("map"));
                if (!map || map->status() == QQuickWidget::Loading ||
                    modal->property("seen").toBool())
                    return;
                modal->setProperty("seen", true);
                say(QStringLiteral("INCIDENT %1")
                        .arg(map->status() == QQuickWidget::Ready ? QStringLiteral("ready")
                                                                  : QStringLiteral("failed")));
                QPointer<QWidget> dialog(modal);
                if (!options.mapShot.isEmpty()) {
                    shootMap(map, options.mapShot, [dialog] {
                        if (dialog)
                            dialog->close();
                    });
                    return;
                }
                QTimer::singleShot(500, poll, [dialog] {
                    if (dialog)
                        dialog->close();
                });
                return;
            }
            if (modal && modal->objectName() == QLatin1String("ApiForm") && !*formAnswered) {
                *formAnswered = true;
                say(QStringLiteral("DIALOG %1 %2x%3")
                        .arg(modal->objectName())
                        .arg(modal->width())
                        .arg(modal->height()));
                shoot(modal, options, QStringLiteral("connection-dialog"));
                if (options.escape) {
                    qobject_cast<QDialog *>(modal)->reject();
                    return;
                }
                if (auto *e = modal->findChild<QLineEdit *>(QStringLiteral("adres")))
                    e->setText(options.address);
                if (auto *e = modal->findChild<QLineEdit *>(QStringLiteral("port")))
                    e->setText(options.port);
                if (auto *b = modal->findChild<QPushButton *>(QStringLiteral("loginButton")))
                    b->click();
                return;
            }
            if (options.chartScreenshots && modal &&
                modal->objectName() == QLatin1String("alarmdialog") &&
                !modal->property("tarnShot").toBool()) {
                modal->setProperty("tarnShot", true);
                shootIncidentDialog(modal, options);
                auto *dialog = qobject_cast<QDialog *>(modal);
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *window = qobject_cast<QMainWindow *>(w);
                    if (window && dialog) {
                        // Runs once the dialog has left and the jump has been made.
                        QObject::connect(dialog, &QDialog::finished, window,
                                         [window, options] { shootStatistics(window, options); });
                    }
                }
                return;
            }
            if (!options.exportJournal.isEmpty() && modal && answerExport(modal, options))
                return;
            if (*windowSeen)
                return;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<QMainWindow *>(w);
                if (!window || !window->isVisible())
                    continue;
                *windowSeen = true;
                auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
                say(QStringLiteral("WINDOW %1|%2|%3x%4")
                        .arg(window->windowTitle())
                        .arg(tabs ? tabs->currentIndex() : -1)
                        .arg(window->width())
                        .arg(window->height()));
                if (options.dumpSettings)
                    dumpSettings(window);
                if (options.soak)
                    new SoakActor(window, options.soakSeed);
                QPointer<QMainWindow> win(window);
                QPointer<QTabWidget> tabGuard(tabs);
                int delay = 200;
                shoot(window, options, QStringLiteral("main-window"));
                if (options.visitTabs && tabs) {
                    for (int i = 0; i < tabs->count(); ++i, delay += 300) {
                        QTimer::singleShot(delay, window, [tabGuard, win, i, options] {
                            if (!tabGuard)
                                return;
                            tabGuard->setCurrentIndex(i);
                            say(QStringLiteral("TAB %1|%2").arg(i).arg(tabGuard->tabText(i)));
                            QTimer::singleShot(150, win, [win, tabGuard, i, options] {
                                if (!win || !tabGuard)
                                    return;
                                shoot(win, options, QStringLiteral("tab-%1").arg(i));
                                say(QStringLiteral("CONTENT %1|%2")
                                        .arg(i)
                                        .arg(pageContent(tabGuard->widget(i))));
                            });
                        });
                    }
                }
                if (options.chartScreenshots && tabs) {
                    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
                    QTimer::singleShot(delay, window, [win, tabGuard] {
                        if (win && tabGuard)
                            openFirstIncident(win, tabGuard);
                    });
                }
                if (!options.realTimeSensor.isEmpty() && tabs) {
                    QTimer::singleShot(delay, window, [win, tabGuard, options] {
                        if (win && tabGuard)
                            showRealTime(win, tabGuard, options);
                    });
                }
                if (!options.exportJournal.isEmpty() && tabs) {
                    QTimer::singleShot(delay, window, [win, tabGuard] {
                        if (!win || !tabGuard)
                            return;
                        tabGuard->setCurrentIndex(3);
                        if (auto *b = win->findChild<QPushButton *>(QStringLiteral("exportJournal")))
                            b->click(); // returns when the export is over
                    });
                }
                if (options.openIncident && tabs) {
                    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
                    QTimer::singleShot(delay, window, [win, tabGuard] {
                        if (!win || !tabGuard)
                            return;
                        tabGuard->setCurrentIndex(1);
                        auto *info = tabGuard->widget(1)->findChild<QPushButton *>(
                            QStringLiteral("infoButton"));
                        say(QStringLiteral("INCIDENT %1")
                                .arg(info ? QStringLiteral("opening") : QStringLiteral("none")));
                        if (info)
                            info->click(); // returns when the dialog has closed
                        if (win)
                            win->close();
                    });
                }
                if (options.quitAfterMs >= 0) {
                    QTimer::singleShot(delay + options.quitAfterMs, window, [win] {
                        if (win) {
                            say(QStringLiteral("CLOSING"));
                            win->close();
                        }
                    });
                }
                return;
            }
        });
        poll->start();
    });
    return tarn::runApplication(restCount, rest.data());
}
