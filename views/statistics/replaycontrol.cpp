/*
 * Drives the replay row from one moment, `at`, and, while playing, an anchor pair (a clock reading
 * and the moment it was taken at) from which playedTime() works out where the monotonic clock and
 * the chosen speed have carried the replay. Play, pause, seek, speed changes, the scrubber and the
 * link's pointer signals each update `at` or the anchor and then call requestFrame(). That call
 * only marks a frame pending and starts the frames timer at the screen's refresh interval. frame()
 * then reads the played moment, shows it through the link and the track, updates the scrubber and
 * the label, and stops the timer once nothing plays. The anchor is reset each time `at`, the speed
 * or the clock changes.
 */
#include "views/statistics/replaycontrol.h"

#include "views/chart/chartextras.h"
#include "views/chart/charttime.h"
#include "views/map/routetrack.h"
#include "views/statistics/incidentlink.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGeoCoordinate>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>

// Each speed is also stored as its combo box item's data, which onSpeedChanged reads back;
// kDefaultSpeed has to be one of these for the constructor to select it by index.
const QList<int> ReplayControl::kSpeeds = {1, 10, 60, 600};
const QString ReplayControl::kPlayText = QStringLiteral("Воспроизвести");
const QString ReplayControl::kPauseText = QStringLiteral("Пауза");

namespace {

const QString kTimeFormat = QStringLiteral("HH:mm:ss");
// The style sheet's text colour, used to paint the play and pause icons.
const QColor kInk(0x13, 0x38, 0x5F);
// The marker's radius and its ring: the map moves before any of it would be cut off.
constexpr double kViewMargin = 14;

// The row's looks, set once.
const QString kStyle = QStringLiteral(R"(
ReplayControl QLabel, ReplayControl QComboBox {
    font-family: Inter;
    font-size: 16px;
    color: #13385F;
}
ReplayControl QComboBox {
    border: 1px solid #13385F;
    border-radius: 5px;
    padding: 2px 6px;
    background: white;
}
ReplayControl QComboBox QAbstractItemView {
    color: #13385F;
    selection-background-color: #e0f2f7;
    selection-color: #13385F;
}
ReplayControl QPushButton {
    border: 1px solid #13385F;
    border-radius: 5px;
    background: white;
}
ReplayControl QPushButton:hover {
    background: #e0f2f7;
}
ReplayControl QPushButton:pressed {
    background: #102E47;
}
ReplayControl QSlider::groove:horizontal {
    height: 4px;
    border-radius: 2px;
    background: #c8d2dd;
}
ReplayControl QSlider::sub-page:horizontal {
    border-radius: 2px;
    background: #13385F;
}
ReplayControl QSlider::handle:horizontal {
    width: 14px;
    margin: -6px 0;
    border-radius: 7px;
    background: #13385F;
}
ReplayControl QSlider::handle:horizontal:disabled, ReplayControl QSlider::sub-page:disabled {
    background: #a6b3c1;
}
)");

// A triangle or two bars, drawn here rather than taken from an icon theme.
QIcon playIcon(bool pause)
{
    constexpr int kSize = 16;
    constexpr qreal kScale = 2; // sharp on high-density screens too
    // The pixmap holds 32×32 device pixels, but with a device pixel ratio of 2 the painter draws
    // in a 16×16 logical square, which is the square the coordinates below use.
    QPixmap pixmap(int(kSize * kScale), int(kSize * kScale));
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    if (pause) {
        // Two bars 3.5 wide and 12 tall from y 2, with a gap from x 6.5 to 9.5 between them.
        p.drawRoundedRect(QRectF(3, 2, 3.5, 12), 1, 1);
        p.drawRoundedRect(QRectF(9.5, 2, 3.5, 12), 1, 1);
    } else {
        QPainterPath path;
        // A triangle from x 4 on the left to its tip at (14, 8), the vertical middle of the
        // 16-unit square.
        path.moveTo(4, 2);
        path.lineTo(14, 8);
        path.lineTo(4, 14);
        path.closeSubpath();
        p.drawPath(path);
    }
    p.end();
    QIcon icon;
    icon.addPixmap(pixmap);
    return icon;
}

ReplayControl::Clock steadyClock()
{
    // The timer sits in a shared_ptr captured by the lambda, so every copy of the returned clock
    // reads the same start and keeps the timer alive; readings are milliseconds since this call.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

ReplayControl::ReplayControl(IncidentLink *link, RouteTrack *track, QObject *map, double start,
                             double end, QWidget *parent)
    : QWidget(parent)
    , link(link)
    , track(track)
    , map(map)
    , spanStart(start)
    , spanEnd(std::max(start, end))
    , clock(steadyClock())
    , at(start)
{
    setObjectName(QStringLiteral("replay"));
    setStyleSheet(kStyle);
    // The row's own height: the dialog's spare room is not its to take.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);

    playButton = new QPushButton(this);
    playButton->setObjectName(QStringLiteral("replayPlay"));
    playButton->setFixedSize(36, 30);
    playButton->setIconSize(QSize(16, 16));
    playButton->setAutoDefault(false);
    row->addWidget(playButton);

    speedBox = new QComboBox(this);
    speedBox->setObjectName(QStringLiteral("replaySpeed"));
    speedBox->setAccessibleName(QStringLiteral("Скорость воспроизведения"));
    speedBox->setToolTip(speedBox->accessibleName());
    for (const int s : kSpeeds)
        speedBox->addItem(QStringLiteral("×%1").arg(s), s);
    // The index is set before the signals are connected below, so this selection does not go
    // through onSpeedChanged; `speed` already starts at kDefaultSpeed to match.
    speedBox->setCurrentIndex(int(kSpeeds.indexOf(kDefaultSpeed)));
    speedBox->setFixedHeight(30);
    row->addWidget(speedBox);

    scrubber = new QSlider(Qt::Horizontal, this);
    scrubber->setObjectName(QStringLiteral("replayScrubber"));
    scrubber->setAccessibleName(QStringLiteral("Момент воспроизведения"));
    // Whole seconds; an incident longer than an int of seconds is not one a vehicle has.
    scrubber->setRange(0, int(std::min<double>(INT_MAX, std::floor(spanEnd - spanStart))));
    // One slider unit is one second past spanStart, so an arrow key moves a second and Page Up or
    // Page Down a minute.
    scrubber->setSingleStep(1);
    scrubber->setPageStep(60);
    row->addWidget(scrubber, 1);

    timeLabel = new QLabel(this);
    timeLabel->setObjectName(QStringLiteral("replayTime"));
    timeLabel->setAccessibleName(QStringLiteral("Время воспроизведения"));
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for any time, so that the row never moves while the seconds tick.
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(16);
    // Measured in the same 16 px font the style sheet sets, plus 8 px of slack.
    timeLabel->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00")) +
                               8);
    row->addWidget(timeLabel);

    frames.setTimerType(Qt::PreciseTimer);
    connect(&frames, &QTimer::timeout, this, &ReplayControl::frame);
    connect(playButton, &QAbstractButton::clicked, this, &ReplayControl::toggle);
    connect(speedBox, &QComboBox::currentIndexChanged, this, &ReplayControl::onSpeedChanged);
    // Every move of the handle, by mouse or keyboard, seeks. showControls() blocks this signal
    // when a frame moves the handle itself, so playing does not seek into itself.
    connect(scrubber, &QSlider::valueChanged, this, &ReplayControl::onScrubbed);
    // Held by the operator, the handle is not also moved by the play.
    connect(scrubber, &QSlider::sliderPressed, this, [this] {
        // pause() stores the played moment in `at` first, so the handle's own value takes over
        // from there.
        resumeAfterScrub = isPlaying;
        pause();
    });
    connect(scrubber, &QSlider::sliderReleased, this, [this] {
        // std::exchange clears the flag whether or not play resumes, so a later release without a
        // press does not restart play.
        if (std::exchange(resumeAfterScrub, false))
            play();
    });
    // Space plays and pauses wherever the focus is in the dialog.
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &ReplayControl::toggle);

    // Without a link the pointer signals never arrive, and `usable` below stays false, so play and
    // seek do nothing.
    if (link) {
        connect(link, &IncidentLink::momentPointed, this, &ReplayControl::onMomentPointed);
        connect(link, &IncidentLink::momentLetGo, this, &ReplayControl::onMomentLetGo);
    }
    // An empty span gives the scrubber a range of 0 to 0, with nothing to play.
    usable = link && spanEnd > spanStart;
    setEnabled(usable);
    // Sets the play icon and texts; isPlaying is already false, so no playingChanged is emitted.
    setPlaying(false);
    showControls();
}

ReplayControl::~ReplayControl() = default;

void ReplayControl::hideEvent(QHideEvent *event)
{
    // Closed or hidden: nobody watches it play.
    pause();
    QWidget::hideEvent(event);
}

void ReplayControl::setClock(Clock given)
{
    // The played moment is read with the old clock before it is replaced, then anchored on the new
    // clock's reading, so swapping clocks during play keeps the moment where it was.
    const double now = playedTime();
    clock = std::move(given);
    at = now;
    reanchor();
}

void ReplayControl::play()
{
    if (isPlaying || !usable)
        return;
    // From the end, play starts again from the beginning.
    if (at >= spanEnd)
        at = spanStart;
    // From now on the link's pointer signals move the replay, and frames show the moment on chart
    // and map again.
    engaged = true;
    pointerShows = false;
    // Anchored after `at` has its final value, since playedTime() counts from anchorTime.
    reanchor();
    setPlaying(true);
    requestFrame();
}

void ReplayControl::pause()
{
    if (!isPlaying)
        return;
    // Freezes the moment where the clock had taken it; the requested frame shows that moment and,
    // with isPlaying now false, stops the timer afterwards.
    at = playedTime();
    setPlaying(false);
    requestFrame();
}

void ReplayControl::toggle()
{
    if (isPlaying)
        pause();
    else
        play();
}

void ReplayControl::seek(double key)
{
    // std::clamp hands a NaN back unchanged, which would leave `at` a NaN for every later step, so
    // it is refused here.
    if (!usable || std::isnan(key))
        return;
    at = std::clamp(key, spanStart, spanEnd);
    // A playing replay goes on from the new moment rather than from where the old anchor would put
    // it.
    reanchor();
    engaged = true;
    pointerShows = false;
    requestFrame();
}

double ReplayControl::playedTime() const
{
    if (!isPlaying)
        return at;
    // Example: anchored at moment 1000 with the clock at 5000 ms, at speed 60, a reading of 5500
    // ms gives 1000 + 0.5 × 60 = 1030. The result is capped at spanEnd, where frame() stops play.
    const double played = anchorTime + double(clock() - anchorClock) / 1000.0 * speed;
    return std::min(played, spanEnd);
}

void ReplayControl::reanchor()
{
    // Callers bring `at` up to date first: anything the clock had added since the last anchor is
    // otherwise lost.
    anchorClock = clock();
    anchorTime = at;
}

void ReplayControl::onSpeedChanged()
{
    // The time played at the old speed is collected before switching, so only what follows runs at
    // the new speed: ten seconds at ×60 stay 600 seconds of the incident.
    at = playedTime();
    speed = speedBox->currentData().toInt();
    reanchor();
}

void ReplayControl::onScrubbed(int value)
{
    // Slider values are whole seconds past spanStart: value 90 seeks to spanStart + 90.
    seek(spanStart + value);
}

void ReplayControl::onMomentPointed(double key)
{
    // Before the first play or seek, pointing at the chart or the track is left alone, so the
    // dialog works as it would without the replay.
    if (!engaged)
        return;
    // Pointing elsewhere while playing is the operator taking the moment over.
    if (isPlaying)
        setPlaying(false);
    at = std::clamp(key, spanStart, spanEnd);
    // The pointer's own display is in charge: frame() then updates only the scrubber and the label
    // and leaves cursor and marker alone.
    pointerShows = true;
    requestFrame();
}

void ReplayControl::onMomentLetGo()
{
    if (!engaged)
        return;
    if (isPlaying) {
        // The moment the clock had reached becomes the paused one.
        at = playedTime();
        setPlaying(false);
    }
    // Paused, the moment stays in view once the pointer is gone.
    pointerShows = false;
    requestFrame();
}

void ReplayControl::requestFrame()
{
    // Requests between two frames collapse into one: the flag is set again and the running timer
    // fires once.
    showPending = true;
    if (frames.isActive())
        return;
    // No more often than the screen shows them.
    const QScreen *shown = screen();
    // A screen that reports a rate of 1 Hz or less falls back to 60 Hz. At 60 Hz the interval is
    // ceil(16.67) = 17 ms; at 144 Hz it is ceil(6.94) = 7 ms.
    const double hz = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60.0;
    frames.start(int(std::ceil(1000.0 / hz)));
}

void ReplayControl::frame()
{
    // Paused, a frame shows only what a request flagged; playing, every tick shows the clock's
    // moment.
    bool show = showPending;
    if (isPlaying) {
        at = playedTime();
        show = true;
        // The end: shown and let go like a pause.
        if (at >= spanEnd)
            setPlaying(false);
    }
    // Nothing reaches chart or map while the pointer shows the moment or without a link; the
    // scrubber and the label below still update.
    if (show && !pointerShows && link) {
        if (track)
            keepInView(track->pointAtTime(at));
        // The second argument is false on the frame that reaches the end, since setPlaying(false)
        // has just run.
        link->showTime(at, isPlaying);
    }
    showPending = false;
    showControls();
    // While playing, the timer stays on as the source of frames; paused, this frame was the last
    // one requested.
    if (!isPlaying)
        frames.stop();
}

void ReplayControl::keepInView(int point)
{
    // A negative index means there is no track point for this moment; without a map there is
    // nothing to recenter.
    if (point < 0 || !map)
        return;
    // With a 200×100 track, the area kept in view runs from (14, 14) to (186, 86).
    const QRectF view = QRectF(0, 0, track->width(), track->height())
                            .adjusted(kViewMargin, kViewMargin, -kViewMargin, -kViewMargin);
    const QPointF where = track->pointAt(point);
    // A position that is not finite cannot be placed, and one already inside needs no move.
    if (!std::isfinite(where.x()) || view.contains(where))
        return;
    const QVariantList points = track->points().toList();
    // The index is checked against the coordinate list before it is read.
    if (point >= points.size())
        return;
    const QGeoCoordinate coordinate = points.at(point).value<QGeoCoordinate>();
    // The map moves through its "center" property; an invalid coordinate leaves the view as it is.
    if (coordinate.isValid())
        map->setProperty("center", QVariant::fromValue(coordinate));
}

void ReplayControl::showControls()
{
    // While the operator holds the handle, it stays where they put it. Otherwise it follows `at`,
    // with signals blocked so that moving it here does not call onScrubbed and seek.
    if (!scrubber->isSliderDown()) {
        const QSignalBlocker quiet(scrubber);
        // Floored whole seconds past the start, capped at INT_MAX in the same way as the range.
        scrubber->setValue(int(std::min<double>(INT_MAX, std::floor(at - spanStart))));
    }
    timeLabel->setText(usable ? charttime::localTimeText(at, kTimeFormat)
                              : QStringLiteral("--:--:--"));
}

void ReplayControl::setPlaying(bool playingNow)
{
    // The icon and texts are set on every call, but the signal goes out only on a real change.
    const bool changed = playingNow != isPlaying;
    isPlaying = playingNow;
    const QString &name = isPlaying ? kPauseText : kPlayText;
    playButton->setIcon(playIcon(isPlaying));
    playButton->setAccessibleName(name);
    playButton->setToolTip(name + QStringLiteral(" (Пробел)"));
    if (changed)
        emit playingChanged(isPlaying);
}
