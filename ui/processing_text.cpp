/*
 * Keeps a base text and a growing copy; each timer tick adds a mark to the copy, or resets it to
 * the base, and writes it to the label.
 */
#include "ui/processing_text.h"

ProcessingText::ProcessingText(QLabel* label, int maxDots, QObject* parent)
    : QObject(parent), m_label(label), m_maxDots(maxDots)
{
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &ProcessingText::tick);
}

void ProcessingText::start(const QString& base, QChar mark)
{
    restyle(base, mark);
    m_label->setText(m_text);
    m_label->show();
    m_timer.start();
}

// Touches neither label nor timer, so the new base first appears at the next tick of a running
// animation.
void ProcessingText::restyle(const QString& base, QChar mark)
{
    m_base = base;
    m_text = base;
    m_mark = mark;
    m_dots = 0;
}

void ProcessingText::stop() { m_timer.stop(); }

void ProcessingText::finish(const QString& text)
{
    m_timer.stop();
    m_label->show();
    m_label->setText(text);
}

void ProcessingText::tick()
{
    m_label->show();
    if (m_dots < m_maxDots) {
        m_text += m_mark;
        ++m_dots;
    } else {
        m_text = m_base;
        m_dots = 0;
    }
    m_label->setText(m_text);
}
