#include "tests/e2e/driver/soakactor.h"

#include "tests/support/procmem.h"

#include <QAbstractButton>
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
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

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

void press(QWidget *w)
{
    // A press is what opens a sensor card's dialog; the release would reach a card that
    // may be gone by the time the dialog closes.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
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

void SoakActor::act()
{
    if (finishing || !window || !tabs)
        return;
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
        tabs->setCurrentIndex(int(kTabNames.indexOf(QStringLiteral("settings"))));
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings save (asked)").arg(n));
            b->click();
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
        tabs->setCurrentIndex(tab);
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
                b->click();
        } else if (choice < 75) {
            say(QStringLiteral("SOAK action %1 sensor dialog save").arg(n));
            if (auto *e = dialog->findChild<QTextEdit *>(QStringLiteral("logError")))
                e->setPlainText(QStringLiteral("Журнал %1").arg(n));
            if (auto *e = dialog->findChild<QLineEdit *>(QStringLiteral("alarmSleepage")))
                e->setText(QString::number(rng.bounded(0, 600)));
            if (auto *b = dialog->findChild<QAbstractButton *>(QStringLiteral("saveButton")))
                b->click();
        } else if (d) {
            say(QStringLiteral("SOAK action %1 sensor dialog close").arg(n));
            d->reject();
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
            b->click();
        return;
    }
    say(QStringLiteral("SOAK action %1 dialog %2 cancel")
            .arg(n)
            .arg(qobject_cast<QFileDialog *>(dialog) ? QStringLiteral("file")
                                                     : dialog->metaObject()->className()));
    if (d)
        d->reject();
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
                e->clear();
        QPointer<QWidget> card = pick(visibleOfClass(find<QWidget>("sensorsTab"), "SensorWidget"));
        say(QStringLiteral("SOAK action %1 sensors open card %2").arg(n).arg(card ? 1 : 0));
        if (card)
            press(card);
        return;
    }
    case 2:
        if (auto *box = find<QComboBox>("groupSelect"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 sensors group").arg(n));
            box->setCurrentIndex(rng.bounded(box->count()));
        }
        return;
    case 3:
        if (auto *box = find<QComboBox>("showHiddenSelect"); box && box->count() > 0) {
            say(QStringLiteral("SOAK action %1 sensors hidden").arg(n));
            box->setCurrentIndex(rng.bounded(box->count()));
        }
        return;
    default:
        if (auto *e = find<QLineEdit>("search")) {
            say(QStringLiteral("SOAK action %1 sensors search").arg(n));
            e->setText(kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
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
            box->setCurrentIndex(rng.bounded(box->count()));
        }
        return;
    case 1:
        if (auto *e = find<QLineEdit>("searchIncedents")) {
            say(QStringLiteral("SOAK action %1 incidents search text").arg(n));
            e->setText(kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
    case 3:
        if (auto *b = find<QAbstractButton>("searchIncidents")) {
            say(QStringLiteral("SOAK action %1 incidents search").arg(n));
            b->click();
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
                box->setCurrentIndex(0);
            if (auto *e = find<QLineEdit>("searchIncedents"))
                e->clear();
            b->click();
        }
        return;
    }
    case 5:
        if (auto *tree = find<QTreeWidget>("treeIncidents"); tree && tree->topLevelItemCount()) {
            say(QStringLiteral("SOAK action %1 incidents tree").arg(n));
            QTreeWidgetItem *item = tree->topLevelItem(rng.bounded(tree->topLevelItemCount()));
            item->setCheckState(0,
                                item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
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
            box->setCurrentIndex(rng.bounded(box->count()));
        }
        return;
    case 1:
        if (auto *b = find<QAbstractButton>("realTimeButtonStatistic")) {
            say(QStringLiteral("SOAK action %1 statistics live").arg(n));
            b->click();
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("archiveButtonStatistic")) {
            say(QStringLiteral("SOAK action %1 statistics archive").arg(n));
            b->click();
        }
        return;
    case 3: {
        auto *start = find<QDateTimeEdit>("startSelectStatistic");
        auto *end = find<QDateTimeEdit>("endSelectStatistic");
        if (start && end) {
            say(QStringLiteral("SOAK action %1 statistics span").arg(n));
            const QDateTime now = QDateTime::currentDateTime();
            start->setDateTime(now.addSecs(-60 * rng.bounded(5, 120)));
            end->setDateTime(now.addSecs(-60 * rng.bounded(0, 5)));
        }
        return;
    }
    default:
        if (auto *b = find<QAbstractButton>("showStatisticButton"); b && b->isVisible()) {
            say(QStringLiteral("SOAK action %1 statistics show").arg(n));
            b->click();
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
            box->setCurrentIndex(rng.bounded(box->count()));
        }
        return;
    }
    case 1:
        if (auto *e = find<QLineEdit>("searchJournal")) {
            say(QStringLiteral("SOAK action %1 journal search text").arg(n));
            e->setText(kSearchTexts.at(rng.bounded(int(kSearchTexts.size()))));
        }
        return;
    case 2:
    case 3:
        if (auto *b = find<QAbstractButton>("searchLogs")) {
            say(QStringLiteral("SOAK action %1 journal search").arg(n));
            b->click();
        }
        return;
    case 4:
        if (auto *b = find<QAbstractButton>("updateTreeButtonJournal")) {
            say(QStringLiteral("SOAK action %1 journal tree update").arg(n));
            b->click();
        }
        return;
    case 5:
        if (auto *tree = find<QTreeWidget>("treeJournal"); tree && tree->topLevelItemCount()) {
            say(QStringLiteral("SOAK action %1 journal tree").arg(n));
            QTreeWidgetItem *item = tree->topLevelItem(rng.bounded(tree->topLevelItemCount()));
            item->setCheckState(0,
                                item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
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
            e->setText(QStringLiteral("Поле %1").arg(n));
        }
        return;
    case 2:
        if (auto *b = find<QAbstractButton>("serverButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings add server").arg(n));
            b->click();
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
            b->click();
        return;
    }
    case 4:
    case 5:
    case 6:
        if (auto *b = find<QAbstractButton>("saveButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings save").arg(n));
            b->click();
        }
        return;
    case 7:
        if (auto *b = find<QAbstractButton>("cancelButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings cancel").arg(n));
            b->click();
        }
        return;
    case 8:
        if (auto *b = find<QAbstractButton>("exportButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings export").arg(n));
            b->click();
        }
        return;
    default:
        if (auto *b = find<QAbstractButton>("importButtonSettings")) {
            say(QStringLiteral("SOAK action %1 settings import").arg(n));
            b->click();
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
        b->click();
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
            b->click();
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
    say(QStringLiteral("SOAK finished actions %1 rounds %2 boxes-answered %3 peak-error-boxes %4 "
                       "rss-first-round %5 rss-end %6")
            .arg(actionCount)
            .arg(rounds)
            .arg(boxesAnswered)
            .arg(peakErrorBoxes)
            .arg(rssAfterFirstRound)
            .arg(procmem::residentKiB()));
    finished = true;
    if (window)
        window->close();
}
