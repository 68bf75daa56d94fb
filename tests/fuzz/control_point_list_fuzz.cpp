// Fuzzes the control-point list parser with arbitrary text: every line form, header
// and number must be read or refused without a fault, and a list that is read must
// read back from its own text with the same points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "geo/control_point_list.h"

namespace {

bool Same(double a, double b, double slack) { return a == b || std::fabs(a - b) <= slack * (1.0 + std::fabs(a)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ControlPointList list = ParseControlPointList(text, "fuzz");
    if (!list.status.ok())
        return 0;
    const ControlPointFit fit = FitControlPoints(list.points, ControlTransform::kAffine);
    const ControlPointList again = ParseControlPointList(ControlPointListText(list.points, list.form, list.crs, &fit));
    if (!again.status.ok() || again.points.size() != list.points.size())
        std::abort();
    // The georeferencer form moves image positions by half a pixel and back.
    const double slack = list.form == ControlPointListForm::kCsv ? 0.0 : 1e-12;
    for (size_t i = 0; i < list.points.size(); ++i) {
        const ControlPoint& a = list.points[i];
        const ControlPoint& b = again.points[i];
        if (!Same(a.column, b.column, slack) || !Same(a.row, b.row, slack) || a.groundX != b.groundX ||
            a.groundY != b.groundY || a.enabled != b.enabled)
            std::abort();
    }
    return 0;
}
