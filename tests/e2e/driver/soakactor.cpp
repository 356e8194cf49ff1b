/*
 * Drives the console's main window as a randomised operator during a soak run, sending every
 * action as synthetic key, mouse, enter and leave events through the application. act reschedules
 * itself every paceMs, visits the five tabs in shuffled rounds with a few actions on each, and
 * hands any open dialog to actInDialog and its helpers; message boxes are answered separately by
 * pollBoxes on a 10 ms timer. Commands arrive as lines on standard input (pace, rest, stats,
 * settle, save, finish). Every action, box and figure line is printed to standard output with the
 * prefix "SOAK". Event-loop depth, open waits, heap and resident memory are sampled throughout,
 * and the window is closed after finish once boxes have stayed away for 12 seconds.
 */
#include "tests/e2e/driver/soakactor.h"

#include "api/nesting.h"
#include "app/inputcap.h"
#include "tests/support/procmem.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#if defined(TARN_SANITIZE_BUILD)
// From AddressSanitizer's runtime; its allocator, not glibc's, serves this build.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The order must match the tab widget's own: showTab clicks the tab at the same index and actOnTab
// dispatches on it, so "settings" at index 4 lands in the default branch.
const QStringList kTabNames{"sensors", "incidents", "statistics", "journal", "settings"};
// Texts typed over search fields; the empty entry clears a filter.
const QStringList kSearchTexts{"", "а", "Темп", "xyz", "1", "Давление", " "};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Critical and Warning boxes count as error boxes for peakErrorBoxes and for the "open" figure on
// each box line; other icons do not.
bool isErrorBox(const QMessageBox *box)
{
    return box->icon() == QMessageBox::Critical || box->icon() == QMessageBox::Warning;
}

// Compares the exact class name from the meta-object, so subclasses of the named class are not
// matched; findChildren searches all descendants, not only direct children.
QList<QWidget *> visibleOfClass(QWidget *root, const char *className)
{
    QList<QWidget *> out;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == className)
            out.append(w);
    return out;
}

// The operator's hands: every action reaches the window as input events, through the
// application's event filters, as a person's would.
void press(QWidget *w)
{
    // A press is what opens a sensor card's dialog; the release would reach a card that
    // may be gone by the time the dialog closes.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Press and release at the widget-local point `at`. The release goes to the same widget only if
// the press left it alive.
void clickAt(QWidget *w, const QPointF &at)
{
    QPointer<QWidget> target(w);
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    // The press may have waited for the device meanwhile.
    if (!target)
        return;
    QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

// Clicks the widget's centre; a 100×30 button is clicked at (50, 15).
void click(QWidget *w)
{
    clickAt(w, QRectF(w->rect()).center());
}

// Press then release with the same code, modifiers and text; the release is skipped when the press
// destroyed the widget.
void key(QWidget *w, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         const QString &text = QString())
{
    QPointer<QWidget> target(w);
    QKeyEvent down(QEvent::KeyPress, code, modifiers, text);
    QCoreApplication::sendEvent(w, &down);
    if (!target)
        return;
    QKeyEvent up(QEvent::KeyRelease, code, modifiers, text);
    QCoreApplication::sendEvent(target, &up);
}

// Selects the field's text and types over it (or deletes it): one change of the text, as
// when the operator pastes a word.
void typeOver(QWidget *field, const QString &text)
{
    QPointer<QWidget> target(field);
    key(field, Qt::Key_A, Qt::ControlModifier);
    if (!target)
        return;
    if (text.isEmpty())
        key(field, Qt::Key_Backspace);
    else
        key(field, Qt::Key_unknown, Qt::NoModifier, text);
}

// A selector moved by the keyboard: up, down, to the first or to the last entry.
void stepSelector(QWidget *box, QRandomGenerator &rng)
{
    static const int keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End};
    // bounded(4) gives an index from 0 to 3, so each of the four keys is equally likely.
    key(box, keys[rng.bounded(4)]);
}

// Moves the tree's current item and toggles its check mark with the space bar.
void toggleSomeItem(QTreeWidget *tree, QRandomGenerator &rng)
{
    // Space is sent only if the arrow key left the tree alive.
    QPointer<QTreeWidget> target(tree);
    key(tree, rng.bounded(2) ? Qt::Key_Down : Qt::Key_Up);
    if (target)
        key(target, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
}

void escape(QWidget *w)
{
    key(w, Qt::Key_Escape);
}

// The shown and enabled button under `root` that reads `text`, as an operator finds it.
QAbstractButton *buttonReading(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->isEnabled() && b->text() == text)
            return b;
    return nullptr;
}

QList<QAbstractButton *> buttonsReading(QWidget *root, const QString &text)
{
    QList<QAbstractButton *> out;
    if (root)
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() == text)
                out.append(b);
    return out;
}

// A chart the operator can point at: shown, with samples in its first series.
bool chartHasData(const QCustomPlot *plot)
{
    // Checked in order, so a null plot or one with no graphs never reaches graph(0).
    return plot && plot->isVisible() && plot->graphCount() > 0 &&
           !plot->graph(0)->data()->isEmpty();
}

// A random point one pixel in from each edge. std::max keeps the bound at least 1 for areas 2 px
// or less across, because bounded needs a positive limit. For example, left 10 and width 100 give
// x from 11 to 108.
QPointF somewhereIn(const QRect &area, QRandomGenerator &rng)
{
    return QPointF(area.left() + 1 + rng.bounded(std::max(1, area.width() - 2)),
                   area.top() + 1 + rng.bounded(std::max(1, area.height() - 2)));
}

// The yellow marker the map of an incident shows for the linked moment.
QQuickItem *mapMarker(QWidget *dialog)
{
    // Each step may find nothing; any null along the chain gives a null marker.
    auto *map = dialog ? dialog->findChild<QQuickWidget *>() : nullptr;
    QQuickItem *root = map ? map->rootObject() : nullptr;
    return root ? root->findChild<QQuickItem *>(QStringLiteral("timeMarker")) : nullptr;
}

// The sensors of the compare dialog's tree, group rows left out.
QList<QTreeWidgetItem *> sensorItems(QTreeWidget *tree)
{
    // Reads exactly two levels: the top-level items as groups and their direct children as
    // sensors.
    QList<QTreeWidgetItem *> out;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            out.append(group->child(i));
    }
    return out;
}

const QString kExportText = QStringLiteral("Экспорт в CSV…");
const QString kCancelText = QStringLiteral("Отмена");
const QString kRemoveText = QStringLiteral("×");

// Bytes currently allocated by whichever allocator serves this build; -1 when neither query is
// available, and the -1 is then printed as such.
qint64 heapInUseBytes()
{
#if defined(TARN_SANITIZE_BUILD)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// The current thread's count of running event loops, which rises by one for each nested loop
// running inside another.
int loopDepth()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

// The actor is a child of the window, so it is deleted with it. The seed's two 32-bit halves are
// folded into the generator's seed: 0x100000002 ^ 0x1 = 0x100000003, truncated to 3.
SoakActor::SoakActor(QMainWindow *window, quint64 seed)
    : QObject(window)
    , window(window)
    , tabs(window->findChild<QTabWidget *>(QStringLiteral("tabWidget")))
    , rng(quint32(seed ^ (seed >> 32)))
    , boxPoll(new QTimer(this))
    , commands(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(boxPoll, &QTimer::timeout, this, &SoakActor::pollBoxes);
    // Every loop, at every depth, passes here before it sleeps.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &SoakActor::sampleDepth);
    auto *figures = new QTimer(this);
    connect(figures, &QTimer::timeout, this,
            [this] { printFigures(QStringLiteral("figures"), QStringLiteral("periodic")); });
    // One "figures periodic" line every 30 s.
    figures->start(30000);
    settleCheck = new QTimer(this);
    connect(settleCheck, &QTimer::timeout, this, &SoakActor::settleWhenQuiet);
    // Commands are read whenever standard input becomes readable, including at end of input.
    connect(commands, &QSocketNotifier::activated, this, &SoakActor::readCommands);
    // The first action comes one pace after start; act then schedules each following one itself.
    QTimer::singleShot(paceMs, this, &SoakActor::act);
    // Boxes are checked every 10 ms, apart from the action pace, so a box that opens while an
    // action waits is still seen and answered.
    boxPoll->start(10);
    say(QStringLiteral("SOAK started seed %1 rss %2").arg(seed).arg(procmem::residentKiB()));
}

SoakActor::~SoakActor() = default;

// Flushes both the QTextStream and C stdio, so each line reaches a reading process at once even
// when stdout is a pipe.
void SoakActor::say(const QString &line) const
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
    std::fflush(stdout);
}

// Counts the kind, then logs it. For example, action 12 of kind "tab" with detail "journal" prints
// "SOAK action 12 tab journal"; an empty detail leaves no trailing space.
void SoakActor::did(const QString &kind, const QString &detail)
{
    tally(kind);
    say(QStringLiteral("SOAK action %1 %2%3")
            .arg(actionCount)
            .arg(kind, detail.isEmpty() ? QString() : QLatin1Char(' ') + detail));
}

// Looks the child up by object name anywhere under the window; gives null when the window is null.
template <class T> T *SoakActor::find(const char *name) const
{
    return window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
}

// A uniformly random element, or null for an empty list.
template <class T> T *SoakActor::pick(const QList<T *> &list)
{
    return list.isEmpty() ? nullptr : list.at(rng.bounded(int(list.size())));
}

// Clicks the centre of the tab's rectangle on the bar, so the tab changes through the same input
// path a person's click would take.
void SoakActor::showTab(int tab)
{
    QTabBar *bar = tabs->tabBar();
    clickAt(bar, QRectF(bar->tabRect(tab)).center());
}

// Also runs on every aboutToBlock, so the peaks include nested loops that only exist while a
// request is being waited on.
void SoakActor::sampleDepth()
{
    peakDepth = std::max(peakDepth, loopDepth());
    peakWaits = std::max(peakWaits, nesting::openWaits());
}

// Prints one figures line: actions so far, current and peak loop depth, current and peak open
// waits, heap bytes, resident KiB, live network replies under the window, top-level widgets, and
// the InputCap's ignored count (-1 without one).
void SoakActor::printFigures(const QString &kind, const QString &label)
{
    sampleDepth();
    overallPeakDepth = std::max(overallPeakDepth, peakDepth);
    const auto *cap = window ? window->findChild<InputCap *>() : nullptr;
    say(QStringLiteral("SOAK %1 %2 actions %3 depth %4 peak-depth %5 waits %6 peak-waits %7 "
                       "heap %8 rss %9 replies %10 windows %11 ignored %12")
            .arg(kind, label)
            .arg(actionCount)
            .arg(loopDepth())
            .arg(peakDepth)
            .arg(nesting::openWaits())
            .arg(peakWaits)
            .arg(heapInUseBytes())
            .arg(procmem::residentKiB())
            .arg(window ? window->findChildren<QNetworkReply *>().size() : 0)
            .arg(QApplication::topLevelWidgets().size())
            .arg(cap ? cap->ignoredCount() : -1));
    // The periodic lines leave the peaks to the figures asked for, which cover a phase.
    if (kind == QLatin1String("figures"))
        return;
    // After a "stats" or "settled" line the peaks restart from the current values, so the next
    // such line covers only its own phase; overallPeakDepth keeps the run's maximum for the final
    // line.
    peakDepth = loopDepth();
    peakWaits = nesting::openWaits();
}

// Runs every 50 ms after a "settle" command. It escapes a non-box dialog each time and waits until
// no waits and no modal widget remain, then stops its own timer and prints "settled" with the
// command's label.
void SoakActor::settleWhenQuiet()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A resting operator still closes a dialog left open; boxes are answered as ever.
    if (modal && !qobject_cast<QMessageBox *>(modal))
        escape(modal);
    if (nesting::openWaits() > 0 || QApplication::activeModalWidget())
        return;
    settleCheck->stop();
    // What the unwound waits left for deletion goes before the heap is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    printFigures(QStringLiteral("settled"), settleLabel);
}

// One step of the operator. It answers open dialogs first, then a pending save, then a tab change
// at the start of each tab's share of actions, and otherwise one action on the current tab.
void SoakActor::act()
{
    // After finish, or once the window or its tab widget is gone, no further shot is set, so the
    // chain of actions stops for good.
    if (finishing || !window || !tabs)
        return;
    // While resting, act keeps rescheduling itself without acting, so a later "pace" command
    // resumes at once.
    if (resting) {
        QTimer::singleShot(paceMs, this, &SoakActor::act);
        return;
    }
    // The next action is due whether or not this one returns soon: most wait for the
    // device in a nested event loop, and a repeating timer would not fire again inside
    // its own slot.
    QTimer::singleShot(paceMs, this, &SoakActor::act);
    QWidget *modal = QApplication::activeModalWidget();
    if (qobject_cast<QMessageBox *>(modal))
        return; // answered by pollBoxes, in its own time
    // Only real actions are counted; a tick that leaves a message box to pollBoxes is not.
    ++actionCount;
    if (modal) {
        actInDialog(modal);
        return;
    }
    // A "save" command switches to the settings tab and clicks its save button once, ahead of
    // anything else the tab round would do.
    if (saveRequested) {
        saveRequested = false;
        showTab(int(kTabNames.indexOf(QStringLiteral("settings"))));
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            did(QStringLiteral("settings-save-asked"));
            click(b);
        }
        return;
    }
    // Each round visits all five tabs once, in shuffled order. On each tab 2 to 5 further actions
    // follow, since bounded(2, 6) excludes 6, before the next tab is taken.
    if (actionsOnTab == 0) {
        if (round.isEmpty()) {
            // When the first round's list runs out (rounds is then 1), resident memory is recorded
            // once as the baseline reported on the final line.
            if (rounds == 1 && rssAfterFirstRound < 0) {
                rssAfterFirstRound = procmem::residentKiB();
                say(QStringLiteral("SOAK round 1 done rss %1").arg(rssAfterFirstRound));
            }
            ++rounds;
            round = {0, 1, 2, 3, 4};
            std::shuffle(round.begin(), round.end(), rng);
        }
        const int tab = round.takeFirst();
        actionsOnTab = rng.bounded(2, 6);
        did(QStringLiteral("tab"), kTabNames.value(tab));
        showTab(tab);
        return;
    }
    --actionsOnTab;
    actOnTab(tabs->currentIndex());
}

// Dispatches on the dialog's identity: the export flag first, then object name or window title.
// Any other dialog is logged with its class, or "file" for a file dialog, and closed with Escape.
void SoakActor::actInDialog(QWidget *dialog)
{
    const QString name = dialog->objectName();
    auto *d = qobject_cast<QDialog *>(dialog);
    // Whatever opens between the click on "Экспорт в CSV…" and its end is the export's.
    if (exporting) {
        actInExport(dialog);
        return;
    }
    if (name == QLatin1String("SensorDialog")) {
        // 0–39 cancels, 40–74 edits both fields and saves, 75–99 presses Escape, but only when the
        // widget is a QDialog.
        const int choice = rng.bounded(100);
        if (choice < 40) {
            did(QStringLiteral("sensor-dialog-cancel"));
            if (auto *b = dialog->findChild<QAbstractButton *>(QStringLiteral("cancelButton")))
                click(b);
        } else if (choice < 75) {
            did(QStringLiteral("sensor-dialog-save"));
            if (auto *e = dialog->findChild<QTextEdit *>(QStringLiteral("logError")))
                typeOver(e, QStringLiteral("Журнал %1").arg(actionCount));
            if (auto *e = dialog->findChild<QLineEdit *>(QStringLiteral("alarmSleepage")))
                typeOver(e, QString::number(rng.bounded(0, 600)));
            if (auto *b = dialog->findChild<QAbstractButton *>(QStringLiteral("saveButton")))
                click(b);
        } else if (d) {
            did(QStringLiteral("sensor-dialog-close"));
            escape(d);
        }
        return;
    }
    // The compare dialog is recognised by its window title, not by object name.
    if (dialog->windowTitle() == QStringLiteral("Датчики на графике")) {
        actInCompareDialog(dialog);
        return;
    }
    if (name == QLatin1String("alarmdialog")) {
        actInIncidentDialog(dialog);
        return;
    }
    did(QStringLiteral("dialog-cancel"),
        qobject_cast<QFileDialog *>(dialog)
            ? QStringLiteral("file")
            : QString::fromLatin1(dialog->metaObject()->className()));
    if (d)
        escape(d);
}

// "Датчики на графике": checks and unchecks sensors one at a time, as an operator reads down
// the list, mostly adding while there is room; then "Показать", sometimes "Отмена".
void SoakActor::actInCompareDialog(QWidget *dialog)
{
    auto *tree = dialog->findChild<QTreeWidget *>();
    const int choice = rng.bounded(100);
    if (tree && choice < 62) {
        QList<QTreeWidgetItem *> unchecked;
        QList<QTreeWidgetItem *> checked;
        for (QTreeWidgetItem *item : sensorItems(tree)) {
            // The chart's first sensor cannot be unchecked; a full chart takes no other.
            if (item->isHidden() || !(item->flags() & Qt::ItemIsEnabled) ||
                !(item->flags() & Qt::ItemIsUserCheckable))
                continue;
            (item->checkState(0) == Qt::Checked ? checked : unchecked).append(item);
        }
        // Adds when something can be added and either nothing is checked or a 70% roll passes;
        // with nothing left unchecked it always removes.
        const bool add = !unchecked.isEmpty() && (checked.isEmpty() || rng.bounded(100) < 70);
        QTreeWidgetItem *item = add ? pick(unchecked) : pick(checked);
        if (!item) {
            did(QStringLiteral("compare-toggle-none"));
            return;
        }
        const Qt::CheckState before = item->checkState(0);
        // The operator scrolls the sensor into sight, clicks its name and presses the space
        // bar.
        QPointer<QTreeWidget> guard(tree);
        tree->scrollToItem(item);
        clickAt(tree->viewport(), QRectF(tree->visualItemRect(item)).center());
        // The click may destroy the tree, so the space key and the check of the result both wait
        // on the guard.
        if (guard)
            key(tree, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        if (!guard)
            return;
        // A state that did not change is logged as "compare-toggle-missed" rather than as a check
        // or uncheck.
        const bool changed = item->checkState(0) != before;
        did(!changed ? QStringLiteral("compare-toggle-missed")
            : add    ? QStringLiteral("compare-check")
                     : QStringLiteral("compare-uncheck"),
            item->text(0));
        return;
    }
    if (choice < 67) {
        if (auto *e = dialog->findChild<QLineEdit *>()) {
            did(QStringLiteral("compare-search"));
            typeOver(e, rng.bounded(2) ? QString()
                                       : kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    }
    if (choice < 92) {
        if (auto *b = buttonReading(dialog, QStringLiteral("Показать"))) {
            int series = 0;
            if (tree)
                for (QTreeWidgetItem *item : sensorItems(tree))
                    series += item->checkState(0) == Qt::Checked;
            const auto *show = find<QWidget>("showStatisticButton");
            did(QStringLiteral("compare-show"),
                QStringLiteral("%1 series %2")
                    .arg(series)
                    .arg(show && show->isVisible() ? QStringLiteral("archive")
                                                   : QStringLiteral("live")));
            // Showing series clears the tracked pin state, so the next cursor action on the chart
            // starts by pinning.
            statisticsPinned = false;
            click(b);
            return;
        }
    }
    did(QStringLiteral("compare-cancel"));
    // With a visible button reading kCancelText it is clicked on half the rolls; otherwise, or on
    // the other half, Escape closes the dialog.
    if (auto *b = buttonReading(dialog, kCancelText); b && rng.bounded(2))
        click(b);
    else
        escape(dialog);
}

// An incident's details: points at its chart and at its map (each moves the other's
// marker), clicks either to pin the moment, lets go with Escape, and closes the dialog or
// goes on to the statistics.
void SoakActor::actInIncidentDialog(QWidget *dialog)
{
    // Bands of one roll: 0–23 chart hover, 24–43 map hover, 44–55 chart click, 56–61 map click,
    // 62–71 Escape, 72–85 cancel, 86–99 to statistics. When the plot or map is missing, its bands
    // fall through to the next that applies.
    auto *plot = dialog->findChild<QCustomPlot *>();
    auto *map = dialog->findChild<QQuickWidget *>();
    const int choice = rng.bounded(100);
    if (choice < 24 && plot) {
        const int moves = rng.bounded(1, 6);
        did(QStringLiteral("incident-chart-hover"), QString::number(moves));
        QPointer<QWidget> guard(plot);
        for (int i = 0; i < moves && guard; ++i)
            hover(plot, somewhereIn(plot->axisRect()->rect(), rng));
        // The marker is checked 300 ms later, so a moved pointer is judged by the frame drawn
        // after it.
        markerCheckLater(dialog, QStringLiteral("marker-after-chart-hover"));
        return;
    }
    if (choice < 44 && map) {
        // The map opens on the route's first point: the pointer wanders about there.
        const int moves = rng.bounded(1, 6);
        did(QStringLiteral("incident-map-hover"), QString::number(moves));
        QPointer<QWidget> guard(map);
        const QPointF centre = QRectF(map->rect()).center();
        // Offsets of -20 to 20 px around the centre, since bounded's upper limit is excluded.
        for (int i = 0; i < moves && guard; ++i)
            hover(map, centre + QPointF(rng.bounded(-20, 21), rng.bounded(-20, 21)));
        markerCheckLater(dialog, QStringLiteral("marker-after-map-hover"));
        return;
    }
    if (choice < 56 && plot) {
        did(QStringLiteral("incident-chart-click"));
        const QPointF at = somewhereIn(plot->axisRect()->rect(), rng);
        QPointer<QWidget> guard(plot);
        // The pointer is moved onto the point first, so the click lands where the hover put the
        // marker.
        hover(plot, at);
        if (guard)
            clickAt(plot, at);
        return;
    }
    if (choice < 62 && map) {
        did(QStringLiteral("incident-map-click"));
        const QPointF at =
            QRectF(map->rect()).center() + QPointF(rng.bounded(-8, 9), rng.bounded(-8, 9));
        QPointer<QWidget> guard(map);
        hover(map, at);
        if (guard)
            clickAt(map, at);
        return;
    }
    if (choice < 72) {
        // Lets go of a pinned moment; with none pinned, closes the dialog.
        did(QStringLiteral("incident-escape"));
        escape(dialog);
        return;
    }
    // 86–99 opens the statistics from the dialog; 72–85 cancels it.
    const bool toStatistics = choice >= 86;
    did(toStatistics ? QStringLiteral("incident-dialog-to-statistics")
                     : QStringLiteral("incident-dialog-cancel"));
    if (auto *b = dialog->findChild<QAbstractButton *>(
            toStatistics ? QStringLiteral("statisticButton") : QStringLiteral("cancelButton")))
        click(b);
}

// The export's file dialog gets a new file in the temporary folder; its progress dialog is
// given a few actions' patience (or all it needs) before "Отмена".
void SoakActor::actInExport(QWidget *dialog)
{
    if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        // Only the first file dialog of an export is filled in; any later one in the same export
        // is cancelled.
        if (exportFileAnswered) {
            did(QStringLiteral("dialog-cancel"), QStringLiteral("file"));
            escape(files);
            return;
        }
        exportFileAnswered = true;
        did(QStringLiteral("export-file"));
        QPointer<QFileDialog> guard(files);
        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            typeOver(name, exportFile);
        QAbstractButton *save = nullptr;
        if (guard)
            if (auto *box = files->findChild<QDialogButtonBox *>())
                for (QAbstractButton *b : box->buttons())
                    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                        save = b;
        if (save)
            click(save);
        return;
    }
    // A patient operator gives up too, at some point.
    if (exportPatience == 0 || exportWaited >= 150) {
        exportCancelled = true;
        did(QStringLiteral("export-cancel"), QStringLiteral("after %1").arg(exportWaited));
        if (auto *b = buttonReading(dialog, kCancelText); b && rng.bounded(100) < 80)
            click(b);
        else
            escape(dialog);
        return;
    }
    if (exportPatience > 0)
        --exportPatience;
    ++exportWaited;
    did(QStringLiteral("export-wait"));
}

// Tab indices follow kTabNames; index 4 and any other index fall to the settings actions.
void SoakActor::actOnTab(int tab)
{
    switch (tab) {
    case 0:
        actOnSensors();
        break;
    case 1:
        actOnIncidents();
        break;
    case 2:
        actOnStatistics();
        break;
    case 3:
        actOnJournal();
        break;
    default:
        actOnSettings();
        break;
    }
}

void SoakActor::actOnSensors()
{
    // Five equal cases: 0–1 opens a random visible card, 2 steps the group selector, 3 steps the
    // hidden-cards selector, 4 types a search.
    switch (rng.bounded(5)) {
    case 0:
    case 1: {
        // The operator clears a filter that hides every card.
        if (visibleOfClass(find<QWidget>("sensorsTab"), "SensorWidget").isEmpty())
            if (auto *e = find<QLineEdit>("search"))
                typeOver(e, QString());
        // Held in a QPointer, so a card removed while the filter was cleared reads as null.
        QPointer<QWidget> card = pick(visibleOfClass(find<QWidget>("sensorsTab"), "SensorWidget"));
        did(QStringLiteral("sensors-open-card"), QString::number(card ? 1 : 0));
        if (card)
            press(card);
        return;
    }
    case 2:
        if (auto *box = find<QComboBox>("groupSelect"); box && box->count() > 0) {
            did(QStringLiteral("sensors-group"));
            stepSelector(box, rng);
        }
        return;
    case 3:
        if (auto *box = find<QComboBox>("showHiddenSelect"); box && box->count() > 0) {
            did(QStringLiteral("sensors-hidden"));
            stepSelector(box, rng);
        }
        return;
    default:
        if (auto *e = find<QLineEdit>("search")) {
            did(QStringLiteral("sensors-search"));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    }
}

void SoakActor::actOnIncidents()
{
    // Eight equal cases, 0 to 7: interval, search text, search, details (two cases), tree toggle,
    // export, paging.
    switch (rng.bounded(8)) {
    case 0:
        if (auto *box = find<QComboBox>("timeIntervalIncedents"); box && box->count() > 0) {
            did(QStringLiteral("incidents-interval"));
            stepSelector(box, rng);
        }
        return;
    case 1:
        if (auto *e = find<QLineEdit>("searchIncedents")) {
            did(QStringLiteral("incidents-search-text"));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("searchIncidents")) {
            did(QStringLiteral("incidents-search"));
            click(b);
        }
        return;
    case 3:
    case 4: {
        QAbstractButton *more = nullptr;
        if (QWidget *page = find<QWidget>("incidentsTab")) {
            QList<QAbstractButton *> buttons;
            for (auto *b : page->findChildren<QAbstractButton *>(QStringLiteral("infoButton")))
                if (b->isVisible())
                    buttons.append(b);
            more = pick(buttons);
        }
        did(QStringLiteral("incidents-details"), QString::number(more ? 1 : 0));
        if (more) {
            // Clicked through QAbstractButton::click, not through synthetic mouse events.
            more->click();
        } else if (auto *b = find<QAbstractButton>("searchIncidents")) {
            // No rows: the operator widens the search instead.
            if (auto *box = find<QComboBox>("timeIntervalIncedents"))
                key(box, Qt::Key_Home);
            if (auto *e = find<QLineEdit>("searchIncedents"))
                typeOver(e, QString());
            click(b);
        }
        return;
    }
    case 5:
        if (auto *tree = find<QTreeWidget>("treeIncidents"); tree && tree->topLevelItemCount()) {
            did(QStringLiteral("incidents-tree"));
            toggleSomeItem(tree, rng);
        }
        return;
    case 6:
        exportList(find<QWidget>("incidentsTab"), QStringLiteral("export-incidents"));
        return;
    default:
        pageSomewhere(find<QWidget>("incidentsTab"));
        return;
    }
}

void SoakActor::actOnStatistics()
{
    // The drop-down is filled once, at start-up: a failed reply then leaves it empty.
    if (auto *box = find<QComboBox>("sensorSelectStatistic"); box && box->count() == 0)
        tally(QStringLiteral("statistics-no-sensors"));
    const auto *show = find<QWidget>("showStatisticButton");
    const QString mode =
        show && show->isVisible() ? QStringLiteral("archive") : QStringLiteral("live");
    // Twelve equal cases: 0–5 selector and button actions, 6–7 compare, 8 legend removal, 9–11
    // chart cursor.
    switch (rng.bounded(12)) {
    case 0:
        if (auto *box = find<QComboBox>("sensorSelectStatistic"); box && box->count() > 0) {
            did(QStringLiteral("statistics-sensor"), mode);
            // A pinned cursor is kept as pinned only in archive mode; in live mode the flag is
            // cleared.
            statisticsPinned = statisticsPinned && mode == QLatin1String("archive");
            stepSelector(box, rng);
        }
        return;
    case 1:
        if (auto *b = find<QAbstractButton>("realTimeButtonStatistic")) {
            did(QStringLiteral("statistics-live"));
            statisticsPinned = false;
            click(b);
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("archiveButtonStatistic")) {
            did(QStringLiteral("statistics-archive"));
            statisticsPinned = false;
            click(b);
        }
        return;
    case 3: {
        auto *start = find<QDateTimeEdit>("startSelectStatistic");
        auto *end = find<QDateTimeEdit>("endSelectStatistic");
        if (start && end) {
            did(QStringLiteral("statistics-span"));
            const QDateTime now = QDateTime::currentDateTime();
            // The start is 5 to 119 minutes before now and the end 0 to 4 minutes before, so the
            // start always comes first. Both are written in each editor's own display format.
            typeOver(start,
                     now.addSecs(-60 * rng.bounded(5, 120)).toString(start->displayFormat()));
            typeOver(end, now.addSecs(-60 * rng.bounded(0, 5)).toString(end->displayFormat()));
        }
        return;
    }
    case 4:
    case 5:
        if (auto *b = find<QAbstractButton>("showStatisticButton"); b && b->isVisible()) {
            did(QStringLiteral("statistics-show"));
            statisticsPinned = false;
            click(b);
        }
        return;
    case 6:
    case 7:
        compareSensors();
        return;
    case 8:
        removeFromLegend();
        return;
    default:
        workStatisticsCursor();
        return;
    }
}

// Series on the statistics chart now, as its legend lists them.
int SoakActor::seriesShown()
{
    QWidget *page = find<QWidget>("statisticsTab");
    const int removable = int(buttonsReading(page, kRemoveText).size());
    const auto *plot = find<QCustomPlot>("statisticChart");
    const int series = removable > 0 ? removable + 1 : (plot && plot->isVisible() ? 1 : 0);
    peakSeries = std::max(peakSeries, series);
    return series;
}

// Does nothing when no visible, enabled button reads "Сравнить…"; otherwise logs the series count
// and mode, then opens the dialog.
void SoakActor::compareSensors()
{
    QAbstractButton *b = buttonReading(find<QWidget>("statisticsTab"), QStringLiteral("Сравнить…"));
    if (!b)
        return;
    const auto *show = find<QWidget>("showStatisticButton");
    did(QStringLiteral("compare-open"),
        QStringLiteral("%1 series %2")
            .arg(seriesShown())
            .arg(show && show->isVisible() ? QStringLiteral("archive") : QStringLiteral("live")));
    click(b);
}

void SoakActor::removeFromLegend()
{
    QAbstractButton *b = pick(buttonsReading(find<QWidget>("statisticsTab"), kRemoveText));
    if (!b) {
        compareSensors(); // nothing to take off: the operator adds some first
        return;
    }
    did(QStringLiteral("legend-remove"),
        QStringLiteral("%1 of %2").arg(b->accessibleName()).arg(seriesShown()));
    statisticsPinned = false;
    click(b);
}

// Points at the statistics chart, clicks it to pin the cursor and again to let it go, or
// lets it go with Escape.
void SoakActor::workStatisticsCursor()
{
    auto *plot = find<QCustomPlot>("statisticChart");
    seriesShown();
    if (!chartHasData(plot)) {
        if (auto *b = find<QAbstractButton>("showStatisticButton"); b && b->isVisible()) {
            did(QStringLiteral("statistics-show"));
            click(b);
        }
        return;
    }
    const auto *cap = window ? window->findChild<InputCap *>() : nullptr;
    // The ignored count before the action tells whether the window dropped this input.
    const int ignoredBefore = cap ? cap->ignoredCount() : 0;
    QPointer<QCustomPlot> guard(plot);
    const QPointF at = somewhereIn(plot->axisRect()->rect(), rng);
    const int choice = rng.bounded(10);
    if (choice < 3) {
        const int moves = rng.bounded(1, 5);
        did(QStringLiteral("chart-hover"), QString::number(moves));
        for (int i = 0; i < moves && guard; ++i)
            hover(plot, somewhereIn(plot->axisRect()->rect(), rng));
        return;
    }
    // A click toggles the pin, so the flag is flipped below, just as for a kept Escape.
    if (choice < 8 || !statisticsPinned) {
        did(statisticsPinned ? QStringLiteral("chart-unpin-click") : QStringLiteral("chart-pin"));
        hover(plot, at);
        if (guard)
            clickAt(plot, at);
    } else {
        did(QStringLiteral("chart-unpin-escape"));
        key(plot, Qt::Key_Escape);
        statisticsPinned = true; // flipped below unless the key was dropped
    }
    // The window drops input while too many waits are open: then nothing changed.
    if (cap && window && cap->ignoredCount() != ignoredBefore)
        tally(QStringLiteral("chart-input-dropped"));
    else
        statisticsPinned = !statisticsPinned;
}

// Starts an export of the page's list; returns once it is over (written, cancelled or
// failed), then tells which.
void SoakActor::exportList(QWidget *page, const QString &kind)
{
    QAbstractButton *b = buttonReading(page, kExportText);
    if (!b || exporting || !exportDir.isValid()) {
        pageSomewhere(page);
        return;
    }
    exporting = true;
    exportFileAnswered = false;
    exportCancelled = false;
    exportWaited = 0;
    // Most are cancelled at a random moment, from before the count arrives on.
    exportPatience = rng.bounded(100) < 30 ? -1 : rng.bounded(0, 6);
    // One file per export, named by kind and action count, e.g. "export-journal-417.csv" in the
    // temporary folder.
    exportFile = exportDir.filePath(QStringLiteral("%1-%2.csv").arg(kind).arg(actionCount));
    did(kind, exportPatience < 0 ? QStringLiteral("to the end")
                                 : QStringLiteral("cancel after %1").arg(exportPatience));
    // The click runs the whole export in nested loops, and the actor may be deleted meanwhile; no
    // member is touched then.
    const QPointer<SoakActor> self(this);
    click(b); // the file dialog and the export run inside
    if (!self)
        return;
    exporting = false;
    // Checked in order: a written file is counted and removed, then a cancel, then a file dialog
    // that never appeared, and otherwise a run that wrote nothing.
    if (QFile::exists(exportFile)) {
        tally(QStringLiteral("export-written"));
        QFile::remove(exportFile);
    } else if (exportCancelled) {
        tally(QStringLiteral("export-cancelled"));
    } else if (!exportFileAnswered) {
        tally(QStringLiteral("export-no-dialog"));
    } else {
        tally(QStringLiteral("export-not-written"));
    }
}

// The pointer moves onto `w` at `at`: the widget it was over before sees it leave, as with a
// mouse.
void SoakActor::hover(QWidget *w, const QPointF &at)
{
    // On a change of widget the previous one gets Leave and the new one Enter at `at`; a null `w`
    // only ends the hover.
    if (hovered != w) {
        if (hovered) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(hovered, &leave);
        }
        hovered = w;
        if (!w)
            return;
        QEnterEvent enter(at, at, w->mapToGlobal(at));
        QCoreApplication::sendEvent(w, &enter);
    }
    if (!hovered)
        return;
    // The move event is sent after any Enter, on every call, so repeated hovers over the same
    // widget still move the pointer.
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

// Whether the map shows its marker once the frame after the pointer's moves is drawn.
void SoakActor::markerCheckLater(QWidget *dialog, const QString &kind)
{
    QPointer<QWidget> guard(dialog);
    QTimer::singleShot(300, this, [this, guard, kind] {
        if (!guard || !guard->isVisible())
            return;
        if (QQuickItem *marker = mapMarker(guard); marker && marker->isVisible())
            tally(kind);
    });
}

void SoakActor::actOnJournal()
{
    // Eight equal cases: selector, search text, search (two cases), tree update, tree toggle,
    // export, paging.
    switch (rng.bounded(8)) {
    case 0: {
        static const char *const boxes[] = {"timeIntervalJournal", "statusJournal", "sortJournal"};
        if (auto *box = find<QComboBox>(boxes[rng.bounded(3)]); box && box->count() > 0) {
            did(QStringLiteral("journal-selector"), box->objectName());
            stepSelector(box, rng);
        }
        return;
    }
    case 1:
        if (auto *e = find<QLineEdit>("searchJournal")) {
            did(QStringLiteral("journal-search-text"));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
    case 3:
        if (auto *b = find<QAbstractButton>("searchLogs")) {
            did(QStringLiteral("journal-search"));
            click(b);
        }
        return;
    case 4:
        if (auto *b = find<QAbstractButton>("updateTreeButtonJournal")) {
            did(QStringLiteral("journal-tree-update"));
            click(b);
        }
        return;
    case 5:
        if (auto *tree = find<QTreeWidget>("treeJournal"); tree && tree->topLevelItemCount()) {
            did(QStringLiteral("journal-tree"));
            toggleSomeItem(tree, rng);
        }
        return;
    case 6:
        exportList(find<QWidget>("journalTab"), QStringLiteral("export-journal"));
        return;
    default:
        pageSomewhere(find<QWidget>("journalTab"));
        return;
    }
}

void SoakActor::actOnSettings()
{
    static const char *const fields[] = {
        "serialLineEdit", "factoryLineEdit",   "exhuyantLineEdit",      "fleetLineEdit",
        "sideLineEdit",   "gosNumberLineEdit", "factoryNumberLineEdit", "groupLineEdit",
        "adresLineEdit",  "userNameLineEdit",  "vigilSerialLineEdit"};
    // Ten equal cases: 0–1 typing, 2 add server, 3 remove server, 4–6 save, 7 cancel, 8 export, 9
    // import.
    switch (rng.bounded(10)) {
    case 0:
    case 1:
        // std::size keeps the bound in step with the field list, so any of the eleven names can be
        // picked.
        if (auto *e = find<QLineEdit>(fields[rng.bounded(int(std::size(fields)))])) {
            did(QStringLiteral("settings-type"), e->objectName());
            typeOver(e, QStringLiteral("Поле %1").arg(actionCount));
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("serverButtonSettings")) {
            did(QStringLiteral("settings-add-server"));
            click(b);
        }
        return;
    case 3: {
        QList<QAbstractButton *> removers;
        for (QWidget *row : visibleOfClass(find<QWidget>("settingsTab"), "ServerWidget"))
            if (auto *b = row->findChild<QAbstractButton *>(QStringLiteral("removeButton")))
                removers.append(b);
        QAbstractButton *b = pick(removers);
        did(QStringLiteral("settings-remove-server"), QString::number(b ? 1 : 0));
        if (b)
            click(b);
        return;
    }
    case 4:
    case 5:
    case 6:
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            did(QStringLiteral("settings-save"));
            click(b);
        }
        return;
    case 7:
        if (auto *b = find<QAbstractButton>("cancelButtonSettings")) {
            did(QStringLiteral("settings-cancel"));
            click(b);
        }
        return;
    case 8:
        if (auto *b = find<QAbstractButton>("exportButtonSettings")) {
            did(QStringLiteral("settings-export"));
            click(b);
        }
        return;
    default:
        if (auto *b = find<QAbstractButton>("importButtonSettings")) {
            did(QStringLiteral("settings-import"));
            click(b);
        }
        return;
    }
}

// Clicks a random visible, enabled button of any visible pagination bar, leaving out "..."
// entries; logs "-" when there is none.
void SoakActor::pageSomewhere(QWidget *page)
{
    QList<QAbstractButton *> buttons;
    for (QWidget *bar : visibleOfClass(page, "PaginationBar"))
        for (QAbstractButton *b : bar->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() != QLatin1String("..."))
                buttons.append(b);
    QAbstractButton *b = pick(buttons);
    did(QStringLiteral("page"), b ? b->text() : QStringLiteral("-"));
    if (b)
        click(b);
}

// Every 10 ms: tracks the visible message boxes and logs each new one with its title, its text cut
// to 160 characters and the number of error boxes open. It then schedules an answer for the active
// modal box.
void SoakActor::pollBoxes()
{
    QSet<QMessageBox *> open;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            open.insert(box);
    // A box that closed is forgotten, so that a new one at its address counts as new.
    seenBoxes.intersect(open);
    scheduledBoxes.intersect(open);

    int errorBoxes = 0;
    // errorBoxes is summed over this pass, while the count printed for a new box is taken over the
    // whole set at once.
    for (QMessageBox *box : std::as_const(open)) {
        errorBoxes += isErrorBox(box);
        if (!seenBoxes.contains(box)) {
            seenBoxes.insert(box);
            lastBoxSeenMs = nowMs();
            const auto errorsOpen = std::count_if(open.cbegin(), open.cend(),
                                                  [](QMessageBox *b) { return isErrorBox(b); });
            say(QStringLiteral("SOAK box %1|%2 open %3")
                    .arg(box->windowTitle(), box->text().left(160).replace('\n', ' '))
                    .arg(errorsOpen));
        }
    }
    peakErrorBoxes = std::max(peakErrorBoxes, errorBoxes);

    auto *active = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // The active modal box is scheduled only once; a box that is open but not active waits until
    // it becomes active.
    if (!active || scheduledBoxes.contains(active))
        return;
    scheduledBoxes.insert(active);
    // An operator reads a box before closing it; meanwhile timers and requests go on.
    const int delay = finishing ? 50 : rng.bounded(0, 1500);
    QPointer<QMessageBox> guard(active);
    QTimer::singleShot(delay, this, [this, guard] {
        if (!guard || !guard->isVisible())
            return;
        // The box's default button, else its first button, is clicked; a box with no buttons is
        // rejected.
        QAbstractButton *b = guard->defaultButton();
        if (!b && !guard->buttons().isEmpty())
            b = guard->buttons().first();
        // Forgotten before the click, so a box opened at the same address afterwards is logged and
        // answered again.
        seenBoxes.remove(guard.data());
        scheduledBoxes.remove(guard.data());
        ++boxesAnswered;
        if (b)
            click(b);
        else
            guard->reject();
    });
}

// Reads up to 256 bytes and handles each complete line. A partial line stays in commandBuffer
// until its newline arrives. The commands are "pace N", "rest", "stats LABEL", "settle LABEL",
// "save" and "finish".
void SoakActor::readCommands()
{
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // End of input or a read error disables the notifier, so it does not fire again.
    if (got <= 0) {
        commands->setEnabled(false);
        commandBuffer += "\nfinish\n"; // the test is gone: wind down
    } else {
        commandBuffer.append(chunk, got);
    }
    qsizetype end;
    while ((end = commandBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = commandBuffer.left(end).trimmed();
        commandBuffer.remove(0, end + 1);
        if (line.startsWith("pace ")) {
            // A pace below 1 ms, or text that is not a number (toInt gives 0), becomes 1 ms;
            // "pace" also ends a rest.
            paceMs = std::max(1, line.mid(5).toInt());
            resting = false;
        } else if (line == "rest") {
            resting = true;
        } else if (line.startsWith("stats ")) {
            printFigures(QStringLiteral("stats"), QString::fromUtf8(line.mid(6)));
        } else if (line.startsWith("settle ")) {
            settleLabel = QString::fromUtf8(line.mid(7));
            // Restarts the 50 ms settle polling under the new label.
            settleCheck->start(50);
        } else if (line == "save") {
            saveRequested = true;
        } else if (line == "finish" && !finishing) {
            finishing = true;
            // The 12 s quiet period starts at the command.
            lastBoxSeenMs = nowMs();
            say(QStringLiteral("SOAK finishing after %1 actions").arg(actionCount));
            auto *quiet = new QTimer(this);
            connect(quiet, &QTimer::timeout, this, &SoakActor::finishWhenQuiet);
            quiet->start(500);
        }
    }
}

// Every 500 ms after finish. Any dialog that is not a box is rejected and restarts the 12 s quiet
// period. An open box or a recent one delays the end; once quiet, it prints the end figures,
// counts per kind, peaks and memory, then closes the window.
void SoakActor::finishWhenQuiet()
{
    // The timer keeps firing after the end, so this flag makes the final report run once.
    if (finished)
        return;
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && !qobject_cast<QMessageBox *>(modal)) {
        if (auto *d = qobject_cast<QDialog *>(modal))
            d->reject();
        lastBoxSeenMs = nowMs();
        return;
    }
    // Requests still waiting on a slow device may yet fail and show a box.
    if (modal || nowMs() - lastBoxSeenMs < 12000)
        return;
    printFigures(QStringLiteral("stats"), QStringLiteral("end"));
    QStringList kinds;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        kinds << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    // series-peak is the largest count seriesShown returned during the run.
    say(QStringLiteral("SOAK counts %1 series-peak=%2")
            .arg(kinds.join(QLatin1Char(' ')))
            .arg(peakSeries));
    say(QStringLiteral("SOAK finished actions %1 rounds %2 boxes-answered %3 peak-error-boxes %4 "
                       "rss-first-round %5 rss-end %6 peak-depth %7")
            .arg(actionCount)
            .arg(rounds)
            .arg(boxesAnswered)
            .arg(peakErrorBoxes)
            .arg(rssAfterFirstRound)
            .arg(procmem::residentKiB())
            .arg(overallPeakDepth));
    finished = true;
    if (window)
        window->close();
}
