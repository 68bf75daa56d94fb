// Drawing of the marks the view puts over the image: the numbered cross in a circle of
// the reference and control points, the go-to marker, and the lines of a measured
// path. Each mark is a wide black shape under a narrower yellow one, so one of the two
// stands out on any imagery. Window thread.
#pragma once

#include <QPointF>
#include <QString>

#include <vector>

class QPainter;

/// A cross in a circle centred on `centre` (client pixels), with `label` beside it;
/// `dimmed` draws it grey.
void DrawPointMark(QPainter& painter, QPointF centre, const QString& label, bool dimmed = false);
/// Lines through `points` in turn, back to the first when `closed`.
void DrawMarkLines(QPainter& painter, const std::vector<QPointF>& points, bool closed);
