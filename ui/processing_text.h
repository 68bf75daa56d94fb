// The animated status text of the image-set processors: "Processing" followed by a
// row of dots that grows every 250 ms and starts again when full (a row of "!" after
// "Cancelled" once the batch is cancelled), then a fixed end text. Window thread only.
#pragma once

#include <QLabel>
#include <QObject>
#include <QTimer>

class ProcessingText : public QObject {
    Q_OBJECT
public:
    /// Animates `label`, adding up to `maxDots` marks before starting again.
    ProcessingText(QLabel* label, int maxDots, QObject* parent = nullptr);

    /// Shows the label and starts the animation from `base`.
    void start(const QString& base, QChar mark = QLatin1Char('.'));
    /// Goes on from `base` with another mark (the batch's cancel).
    void restyle(const QString& base, QChar mark);
    /// Stops the animation; the label keeps its text.
    void stop();
    /// Stops the animation and shows `text`.
    void finish(const QString& text);
    bool isActive() const { return m_timer.isActive(); }

private:
    void tick();

    QLabel* m_label;
    int m_maxDots;
    QTimer m_timer;
    QString m_base;
    QString m_text;
    QChar m_mark;
    int m_dots = 0;
};
