// ViewPointTool: a tool that takes the view's left mouse button while it is on (the
// control points of Geo-reference by Control Points, the positions of Measure). The
// view hands it image positions of presses, drags, releases and double-clicks, and
// Escape; the tool keeps its own points and says what the view draws over the image
// (ViewMarks), asking for a repaint by its owner's signal. One tool at a time; the
// view does not own it. Window thread.
#pragma once

#include <QString>

#include <vector>

#include "geo/measure.h"

/// What a tool draws over the image: marks at image positions, each with its label
/// (empty for none), optionally joined in order (and closed back to the first).
struct ViewMarks {
    struct Mark {
        ImagePosition position;
        QString label;
        bool dimmed = false;  // drawn grey: a point switched off
    };
    std::vector<Mark> marks;
    bool joined = false;
    bool closed = false;
};

class ViewPointTool {
public:
    virtual ~ViewPointTool() = default;
    /// A left press on the view at the image position under it (whole pixels);
    /// `pickRadius` is how many image pixels a mark may lie from it and still be hit.
    virtual void toolPressed(ImagePosition position, double pickRadius) = 0;
    /// The pointer moved with the left button held since toolPressed.
    virtual void toolDragged(ImagePosition position) { (void)position; }
    /// The left button was released.
    virtual void toolReleased(ImagePosition position) { (void)position; }
    /// The second press of a double-click (the first came as toolPressed).
    virtual void toolDoubleClicked(ImagePosition position) { (void)position; }
    /// Escape in the view.
    virtual void toolEscaped() {}
    /// What the view draws over the image for this tool.
    virtual ViewMarks toolMarks() const = 0;
};
