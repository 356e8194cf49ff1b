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
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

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

const QStringList kTabNames{"sensors", "incidents", "statistics", "journal", "settings"};
const QStringList kSearchTexts{"", "а", "Темп", "xyz", "1", "Давление", " "};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool isErrorBox(const QMessageBox *box)
{
    return box->icon() == QMessageBox::Critical || box->icon() == QMessageBox::Warning;
}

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

void click(QWidget *w)
{
    clickAt(w, QRectF(w->rect()).center());
}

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
    key(box, keys[rng.bounded(4)]);
}

// Moves the tree's current item and toggles its check mark with the space bar.
void toggleSomeItem(QTreeWidget *tree, QRandomGenerator &rng)
{
    QPointer<QTreeWidget> target(tree);
    key(tree, rng.bounded(2) ? Qt::Key_Down : Qt::Key_Up);
    if (target)
        key(target, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
}

void escape(QWidget *w)
{
    key(w, Qt::Key_Escape);
}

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

int loopDepth()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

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
    figures->start(30000);
    settleCheck = new QTimer(this);
    connect(settleCheck, &QTimer::timeout, this, &SoakActor::settleWhenQuiet);
    connect(commands, &QSocketNotifier::activated, this, &SoakActor::readCommands);
    QTimer::singleShot(paceMs, this, &SoakActor::act);
    boxPoll->start(10);
    say(QStringLiteral("SOAK started seed %1 rss %2").arg(seed).arg(procmem::residentKiB()));
}

SoakActor::~SoakActor() = default;

void SoakActor::say(const QString &line) const
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
    std::fflush(stdout);
}

template <class T> T *SoakActor::find(const char *name) const
{
    return window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
}

template <class T> T *SoakActor::pick(const QList<T *> &list)
{
    return list.isEmpty() ? nullptr : list.at(rng.bounded(int(list.size())));
}

void SoakActor::showTab(int tab)
{
    QTabBar *bar = tabs->tabBar();
    clickAt(bar, QRectF(bar->tabRect(tab)).center());
}

void SoakActor::sampleDepth()
{
    peakDepth = std::max(peakDepth, loopDepth());
    peakWaits = std::max(peakWaits, nesting::openWaits());
}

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
    peakDepth = loopDepth();
    peakWaits = nesting::openWaits();
}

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

void SoakActor::act()
{
    if (finishing || !window || !tabs)
        return;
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
    const int n = ++actionCount;
    if (modal) {
        actInDialog(modal);
        return;
    }
    if (saveRequested) {
        saveRequested = false;
        showTab(int(kTabNames.indexOf(QStringLiteral("settings"))));
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings save (asked)").arg(n));
            click(b);
        }
        return;
    }
    if (actionsOnTab == 0) {
        if (round.isEmpty()) {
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
        say(QStringLiteral("SOAK action %1 tab %2").arg(n).arg(kTabNames.value(tab)));
        showTab(tab);
        return;
    }
    --actionsOnTab;
    actOnTab(tabs->currentIndex());
}

void SoakActor::actInDialog(QWidget *dialog)
{
    const int n = actionCount;
    const QString name = dialog->objectName();
    auto *d = qobject_cast<QDialog *>(dialog);
    if (name == QLatin1String("SensorDialog")) {
        const int choice = rng.bounded(100);
        if (choice < 40) {
            say(QStringLiteral("SOAK action %1 sensor dialog cancel").arg(n));
            if (auto *b = dialog->findChild<QAbstractButton *>(QStringLiteral("cancelButton")))
                click(b);
        } else if (choice < 75) {
            say(QStringLiteral("SOAK action %1 sensor dialog save").arg(n));
            if (auto *e = dialog->findChild<QTextEdit *>(QStringLiteral("logError")))
                typeOver(e, QStringLiteral("Журнал %1").arg(n));
            if (auto *e = dialog->findChild<QLineEdit *>(QStringLiteral("alarmSleepage")))
                typeOver(e, QString::number(rng.bounded(0, 600)));
            if (auto *b = dialog->findChild<QAbstractButton *>(QStringLiteral("saveButton")))
                click(b);
        } else if (d) {
            say(QStringLiteral("SOAK action %1 sensor dialog close").arg(n));
            escape(d);
        }
        return;
    }
    if (name == QLatin1String("alarmdialog")) {
        const bool toStatistics = rng.bounded(100) < 30;
        say(QStringLiteral("SOAK action %1 incident dialog %2")
                .arg(n)
                .arg(toStatistics ? "to statistics" : "cancel"));
        if (auto *b = dialog->findChild<QAbstractButton *>(
                toStatistics ? QStringLiteral("statisticButton") : QStringLiteral("cancelButton")))
            click(b);
        return;
    }
    say(QStringLiteral("SOAK action %1 dialog %2 cancel")
            .arg(n)
            .arg(qobject_cast<QFileDialog *>(dialog) ? QStringLiteral("file")
                                                     : dialog->metaObject()->className()));
    if (d)
        escape(d);
}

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
    const int n = actionCount;
    switch (rng.bounded(5)) {
    case 0:
    case 1: {
        // The operator clears a filter that hides every card.
        if (visibleOfClass(find<QWidget>("sensorsTab"), "SensorWidget").isEmpty())
            if (auto *e = find<QLineEdit>("search"))
                typeOver(e, QString());
        QPointer<QWidget> card = pick(visibleOfClass(find<QWidget>("sensorsTab"), "SensorWidget"));
        say(QStringLiteral("SOAK action %1 sensors open card %2").arg(n).arg(card ? 1 : 0));
        if (card)
            press(card);
        return;
    }
    case 2:
        if (auto *box = find<QComboBox>("groupSelect"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 sensors group").arg(n));
            stepSelector(box, rng);
        }
        return;
    case 3:
        if (auto *box = find<QComboBox>("showHiddenSelect"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 sensors hidden").arg(n));
            stepSelector(box, rng);
        }
        return;
    default:
        if (auto *e = find<QLineEdit>("search")) {
            say(QStringLiteral("SOAK action %1 sensors search").arg(n));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    }
}

void SoakActor::actOnIncidents()
{
    const int n = actionCount;
    switch (rng.bounded(7)) {
    case 0:
        if (auto *box = find<QComboBox>("timeIntervalIncedents"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 incidents interval").arg(n));
            stepSelector(box, rng);
        }
        return;
    case 1:
        if (auto *e = find<QLineEdit>("searchIncedents")) {
            say(QStringLiteral("SOAK action %1 incidents search text").arg(n));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
    case 3:
        if (auto *b = find<QAbstractButton>("searchIncidents")) {
            say(QStringLiteral("SOAK action %1 incidents search").arg(n));
            click(b);
        }
        return;
    case 4: {
        QAbstractButton *more = nullptr;
        if (QWidget *page = find<QWidget>("incidentsTab")) {
            QList<QAbstractButton *> buttons;
            for (auto *b : page->findChildren<QAbstractButton *>(QStringLiteral("infoButton")))
                if (b->isVisible())
                    buttons.append(b);
            more = pick(buttons);
        }
        say(QStringLiteral("SOAK action %1 incidents details %2").arg(n).arg(more ? 1 : 0));
        if (more) {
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
            say(QStringLiteral("SOAK action %1 incidents tree").arg(n));
            toggleSomeItem(tree, rng);
        }
        return;
    default:
        pageSomewhere(find<QWidget>("incidentsTab"));
        return;
    }
}

void SoakActor::actOnStatistics()
{
    const int n = actionCount;
    switch (rng.bounded(6)) {
    case 0:
        if (auto *box = find<QComboBox>("sensorSelectStatistic"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 statistics sensor").arg(n));
            stepSelector(box, rng);
        }
        return;
    case 1:
        if (auto *b = find<QAbstractButton>("realTimeButtonStatistic")) {
            say(QStringLiteral("SOAK action %1 statistics live").arg(n));
            click(b);
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("archiveButtonStatistic")) {
            say(QStringLiteral("SOAK action %1 statistics archive").arg(n));
            click(b);
        }
        return;
    case 3: {
        auto *start = find<QDateTimeEdit>("startSelectStatistic");
        auto *end = find<QDateTimeEdit>("endSelectStatistic");
        if (start && end) {
            say(QStringLiteral("SOAK action %1 statistics span").arg(n));
            const QDateTime now = QDateTime::currentDateTime();
            typeOver(start,
                     now.addSecs(-60 * rng.bounded(5, 120)).toString(start->displayFormat()));
            typeOver(end, now.addSecs(-60 * rng.bounded(0, 5)).toString(end->displayFormat()));
        }
        return;
    }
    default:
        if (auto *b = find<QAbstractButton>("showStatisticButton"); b && b->isVisible()) {
            say(QStringLiteral("SOAK action %1 statistics show").arg(n));
            click(b);
        }
        return;
    }
}

void SoakActor::actOnJournal()
{
    const int n = actionCount;
    switch (rng.bounded(7)) {
    case 0: {
        static const char *const boxes[] = {"timeIntervalJournal", "statusJournal", "sortJournal"};
        if (auto *box = find<QComboBox>(boxes[rng.bounded(3)]); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 journal %2").arg(n).arg(box->objectName()));
            stepSelector(box, rng);
        }
        return;
    }
    case 1:
        if (auto *e = find<QLineEdit>("searchJournal")) {
            say(QStringLiteral("SOAK action %1 journal search text").arg(n));
            typeOver(e, kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
    case 3:
        if (auto *b = find<QAbstractButton>("searchLogs")) {
            say(QStringLiteral("SOAK action %1 journal search").arg(n));
            click(b);
        }
        return;
    case 4:
        if (auto *b = find<QAbstractButton>("updateTreeButtonJournal")) {
            say(QStringLiteral("SOAK action %1 journal tree update").arg(n));
            click(b);
        }
        return;
    case 5:
        if (auto *tree = find<QTreeWidget>("treeJournal"); tree && tree->topLevelItemCount()) {
            say(QStringLiteral("SOAK action %1 journal tree").arg(n));
            toggleSomeItem(tree, rng);
        }
        return;
    default:
        pageSomewhere(find<QWidget>("journalTab"));
        return;
    }
}

void SoakActor::actOnSettings()
{
    const int n = actionCount;
    static const char *const fields[] = {
        "serialLineEdit", "factoryLineEdit",   "exhuyantLineEdit",      "fleetLineEdit",
        "sideLineEdit",   "gosNumberLineEdit", "factoryNumberLineEdit", "groupLineEdit",
        "adresLineEdit",  "userNameLineEdit",  "vigilSerialLineEdit"};
    switch (rng.bounded(10)) {
    case 0:
    case 1:
        if (auto *e = find<QLineEdit>(fields[rng.bounded(int(std::size(fields)))])) {
            say(QStringLiteral("SOAK action %1 settings type %2").arg(n).arg(e->objectName()));
            typeOver(e, QStringLiteral("Поле %1").arg(n));
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("serverButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings add server").arg(n));
            click(b);
        }
        return;
    case 3: {
        QList<QAbstractButton *> removers;
        for (QWidget *row : visibleOfClass(find<QWidget>("settingsTab"), "ServerWidget"))
            if (auto *b = row->findChild<QAbstractButton *>(QStringLiteral("removeButton")))
                removers.append(b);
        QAbstractButton *b = pick(removers);
        say(QStringLiteral("SOAK action %1 settings remove server %2").arg(n).arg(b ? 1 : 0));
        if (b)
            click(b);
        return;
    }
    case 4:
    case 5:
    case 6:
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings save").arg(n));
            click(b);
        }
        return;
    case 7:
        if (auto *b = find<QAbstractButton>("cancelButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings cancel").arg(n));
            click(b);
        }
        return;
    case 8:
        if (auto *b = find<QAbstractButton>("exportButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings export").arg(n));
            click(b);
        }
        return;
    default:
        if (auto *b = find<QAbstractButton>("importButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings import").arg(n));
            click(b);
        }
        return;
    }
}

void SoakActor::pageSomewhere(QWidget *page)
{
    QList<QAbstractButton *> buttons;
    for (QWidget *bar : visibleOfClass(page, "PaginationBar"))
        for (QAbstractButton *b : bar->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() != QLatin1String("..."))
                buttons.append(b);
    QAbstractButton *b = pick(buttons);
    say(QStringLiteral("SOAK action %1 page %2").arg(actionCount).arg(b ? b->text() : "-"));
    if (b)
        click(b);
}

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
    if (!active || scheduledBoxes.contains(active))
        return;
    scheduledBoxes.insert(active);
    // An operator reads a box before closing it; meanwhile timers and requests go on.
    const int delay = finishing ? 50 : rng.bounded(0, 1500);
    QPointer<QMessageBox> guard(active);
    QTimer::singleShot(delay, this, [this, guard] {
        if (!guard || !guard->isVisible())
            return;
        QAbstractButton *b = guard->defaultButton();
        if (!b && !guard->buttons().isEmpty())
            b = guard->buttons().first();
        seenBoxes.remove(guard.data());
        scheduledBoxes.remove(guard.data());
        ++boxesAnswered;
        if (b)
            click(b);
        else
            guard->reject();
    });
}

void SoakActor::readCommands()
{
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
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
            paceMs = std::max(1, line.mid(5).toInt());
            resting = false;
        } else if (line == "rest") {
            resting = true;
        } else if (line.startsWith("stats ")) {
            printFigures(QStringLiteral("stats"), QString::fromUtf8(line.mid(6)));
        } else if (line.startsWith("settle ")) {
            settleLabel = QString::fromUtf8(line.mid(7));
            settleCheck->start(50);
        } else if (line == "save") {
            saveRequested = true;
        } else if (line == "finish" && !finishing) {
            finishing = true;
            lastBoxSeenMs = nowMs();
            say(QStringLiteral("SOAK finishing after %1 actions").arg(actionCount));
            auto *quiet = new QTimer(this);
            connect(quiet, &QTimer::timeout, this, &SoakActor::finishWhenQuiet);
            quiet->start(500);
        }
    }
}

void SoakActor::finishWhenQuiet()
{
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
