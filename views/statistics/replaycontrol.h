#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class IncidentLink;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class RouteTrack;

// Plays an incident back: the chart's cursor and the map's marker move together through the
// incident's span, by the clock at the chosen speed, so a stretch without samples or points
// takes as long as it lasted. The row holds the play button, the speed, a scrubber over the
// span and the moment shown.
//
// Everything it shows goes through the chart-and-map link. While playing it holds the moment
// (the pointer does not move it); paused, the moment stays in view, and the operator moves it
// with the scrubber or by pointing at the chart or the track. Pointing at them while playing,
// or letting go with Escape, pauses it.
//
// A frame moves the cursor and the marker only: at most one per display refresh, however
// often the scrubber or the pointer moves.
class ReplayControl : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReplayControl)

public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // Speeds offered, in seconds of the incident per second; the default is kDefaultSpeed.
    static const QList<int> kSpeeds;
    static constexpr int kDefaultSpeed = 60;
    static const QString kPlayText;
    static const QString kPauseText;

    // The span [start, end] in seconds since the epoch. Without a link or with an empty span
    // the row is shown disabled. `map` is the scene's map item, whose "center" the replay
    // moves when the marker would leave the view.
    ReplayControl(IncidentLink *link, RouteTrack *track, QObject *map, double start, double end,
                  QWidget *parent = nullptr);
    ~ReplayControl() override;

    // Tests pin the time with a clock of their own.
    void setClock(Clock clock);

    bool playing() const { return isPlaying; }
    // The moment the replay is at (seconds since the epoch).
    double time() const { return at; }
    double start() const { return spanStart; }
    double end() const { return spanEnd; }

    void play();
    void pause();
    void toggle();
    // Moves the replay to `key` (clamped to the span); shown with the next frame.
    void seek(double key);

signals:
    void playingChanged(bool playing);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void onSpeedChanged();
    void onScrubbed(int value);
    void onMomentPointed(double key);
    void onMomentLetGo();
    // Where the clock has taken a playing replay by now.
    double playedTime() const;
    // Restarts the clock's count from the current moment (a speed change, a seek).
    void reanchor();
    void requestFrame();
    void frame();
    void keepInView(int point);
    void showControls();
    void setPlaying(bool playing);

    QPointer<IncidentLink> link;
    QPointer<RouteTrack> track;
    QPointer<QObject> map;
    double spanStart = 0;
    double spanEnd = 0;
    Clock clock;

    QPushButton *playButton = nullptr;
    QComboBox *speedBox = nullptr;
    QSlider *scrubber = nullptr;
    QLabel *timeLabel = nullptr;
    QTimer frames;

    // A link and a span to play: otherwise the row is shown disabled and does nothing.
    bool usable = false;
    double at = 0;
    bool isPlaying = false;
    int speed = kDefaultSpeed;
    // Clock reading and moment when play last started (or the speed or the moment changed).
    qint64 anchorClock = 0;
    double anchorTime = 0;
    // Once played or scrubbed, the replay keeps its moment in view; before, the dialog looks
    // and behaves as without it.
    bool engaged = false;
    // The operator's pointer shows the moment itself: a frame then leaves cursor and marker.
    bool pointerShows = false;
    // Since the last frame: the moment has to be shown again on the chart and the map.
    bool showPending = false;
    // Playing when the operator took hold of the scrubber: it plays on when let go.
    bool resumeAfterScrub = false;
};
