// Typed positions: the ground and geographic text forms, and their place on the image.
#include "geo/go_to_position.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/c_format.h"
#include "geo/control_points.h"
#include "geo/coordinate_text.h"
#include "geo/projection.h"

namespace {

// One coordinate as typed: up to three numbers (degrees, minutes, seconds) and an
// optional hemisphere letter.
struct Coordinate {
    std::vector<double> numbers;
    bool negative = false;  // typed with a minus
    bool fraction = false;  // a number other than the last had a fraction
    char hemisphere = 0;  // 'N', 'S', 'E', 'W' or 0
};

bool IsHemisphere(char c) { return c == 'N' || c == 'S' || c == 'E' || c == 'W'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits one token ("39-54-44.3", "82W", "N39.5", "-82.5") into the numbers and letters
// of `coordinates`, starting a new coordinate where a letter closes or opens one.
bool ReadToken(const std::string& token, bool lettersLead, std::vector<Coordinate>& coordinates)
{
    size_t pos = 0;
    const auto current = [&]() -> Coordinate& {
        if (coordinates.empty())
            coordinates.emplace_back();
        return coordinates.back();
    };
    while (pos < token.size()) {
        const char c = Upper(token[pos]);
        if (IsHemisphere(c)) {
            if (lettersLead) {
                coordinates.emplace_back();
                coordinates.back().hemisphere = c;
            } else {
                if (coordinates.empty() || current().numbers.empty() || current().hemisphere)
                    return false;
                current().hemisphere = c;
                coordinates.emplace_back();
            }
            ++pos;
            continue;
        }
        // A minus at the start of a token is a sign; between numbers, it separates
        // degrees, minutes and seconds.
        bool negative = false;
        if ((c == '-' || c == '+') && pos == 0) {
            negative = c == '-';
            ++pos;
        } else if (c == '-' && pos > 0) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < token.size() && ((token[pos] >= '0' && token[pos] <= '9') || token[pos] == '.'))
            ++pos;
        double value = 0.0;
        if (pos == start || !ParseWholeNumber(std::string_view(token).substr(start, pos - start), value))
            return false;
        // A signed number after numbers begins the second coordinate ("39.5 -82.3").
        if (negative && !current().numbers.empty()) {
            if (lettersLead || current().hemisphere)
                return false;
            coordinates.emplace_back();
        }
        Coordinate& coordinate = current();
        coordinate.negative = coordinate.negative || negative;
        if (!coordinate.numbers.empty() && coordinate.numbers.back() != std::floor(coordinate.numbers.back()))
            coordinate.fraction = true;
        coordinate.numbers.push_back(value);
        if (pos < token.size() && token[pos] != '-' && !IsHemisphere(Upper(token[pos])))
            return false;
    }
    return true;
}

// Degrees of one coordinate; false when it is not one.
bool Degrees(const Coordinate& c, double& degrees, std::string& error)
{
    if (c.numbers.empty() || c.numbers.size() > 3) {
        error = "a latitude or longitude is degrees, or degrees-minutes-seconds";
        return false;
    }
    if (c.fraction) {
        error = "only the last of degrees, minutes and seconds may have a fraction";
        return false;
    }
    for (size_t i = 1; i < c.numbers.size(); ++i)
        if (c.numbers[i] >= 60.0) {
            error = "minutes and seconds are below 60";
            return false;
        }
    if (c.negative && (c.hemisphere == 'S' || c.hemisphere == 'W')) {
        error = "a minus and S or W both";
        return false;
    }
    degrees = c.numbers[0] + (c.numbers.size() > 1 ? c.numbers[1] / 60.0 : 0.0) +
              (c.numbers.size() > 2 ? c.numbers[2] / 3600.0 : 0.0);
    if (c.negative || c.hemisphere == 'S' || c.hemisphere == 'W')
        degrees = -degrees;
    return true;
}

bool Fail(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

// The text the user typed, in double quotes. Built by appending: GCC 12 warns falsely
// (-Wrestrict) on a literal added to a temporary string.
std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

}  // namespace

bool ParseGeographicPosition(std::string_view text, double& latitude, double& longitude, std::string* error)
{
    // Degree, minute and second marks (any non-ASCII byte too, as Tokenizer splits
    // there) and brackets separate like blanks; one comma parts the two coordinates.
    const std::string_view separators = "\t ()'\";:";
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.emplace_back(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() > 2)
        return Fail(error, "two coordinates, latitude and longitude, parted by one comma at most");
    const std::vector<std::string> firstTokens = Tokenizer(parts[0], separators);
    const bool lettersLead = !firstTokens.empty() && IsHemisphere(Upper(firstTokens[0][0]));
    std::vector<Coordinate> coordinates;
    for (const std::string& part : parts) {
        if (parts.size() == 2 && !coordinates.empty() && !coordinates.back().numbers.empty())
            coordinates.emplace_back();  // the comma closes the first coordinate
        for (const std::string& token : Tokenizer(part, separators))
            if (!ReadToken(token, lettersLead, coordinates))
                return Fail(error, "\"" + token + "\" is not degrees, minutes, seconds or N, S, E, W");
    }
    while (!coordinates.empty() && coordinates.back().numbers.empty() && !coordinates.back().hemisphere)
        coordinates.pop_back();
    // Without commas, letters or a second sign, the numbers split evenly: 2, 4 or 6.
    if (coordinates.size() == 1 && parts.size() == 1 && !coordinates[0].hemisphere) {
        Coordinate all = coordinates[0];
        const size_t half = all.numbers.size() / 2;
        if (all.numbers.size() % 2 != 0 || half == 0 || half > 3)
            return Fail(error, "two coordinates, latitude and longitude");
        coordinates.assign(2, Coordinate{});
        coordinates[0].negative = all.negative;
        coordinates[0].numbers.assign(all.numbers.begin(), all.numbers.begin() + half);
        coordinates[1].numbers.assign(all.numbers.begin() + half, all.numbers.end());
    }
    if (coordinates.size() != 2)
        return Fail(error, "two coordinates, latitude and longitude");
    double first = 0.0, second = 0.0;
    std::string reason;
    if (!Degrees(coordinates[0], first, reason) || !Degrees(coordinates[1], second, reason))
        return Fail(error, reason);
    const auto isLongitude = [](char h) { return h == 'E' || h == 'W'; };
    const auto isLatitude = [](char h) { return h == 'N' || h == 'S'; };
    const char h0 = coordinates[0].hemisphere, h1 = coordinates[1].hemisphere;
    if ((isLatitude(h0) && isLatitude(h1)) || (isLongitude(h0) && isLongitude(h1)))
        return Fail(error, "one latitude (N or S) and one longitude (E or W)");
    const bool swapped = isLongitude(h0) || isLatitude(h1);
    latitude = swapped ? second : first;
    longitude = swapped ? first : second;
    if (std::fabs(latitude) > 90.0)
        return Fail(error, CFormat("a latitude of %g lies beyond the poles", latitude));
    if (std::fabs(longitude) > 180.0)
        return Fail(error, CFormat("a longitude of %g lies beyond 180 degrees", longitude));
    return true;
}

TypedPosition LocateTypedPosition(std::string_view text, TypedPositionForm form, const GeoReference& geo,
                                  uint32_t width, uint32_t height)
{
    TypedPosition position;
    if (form == TypedPositionForm::kGround) {
        const std::vector<std::string> tokens = Tokenizer(text, ",;\t ");
        if (tokens.size() != 2 || !ParseWholeNumber(tokens[0], position.groundX) ||
            !ParseWholeNumber(tokens[1], position.groundY)) {
            position.status = Status::InvalidArgument(Quoted(text) + " is not ground X and Y");
            return position;
        }
    } else {
        double latitude = 0.0, longitude = 0.0;
        std::string error;
        if (!ParseGeographicPosition(text, latitude, longitude, &error)) {
            position.status = Status::InvalidArgument(Quoted(text) + " is no latitude and longitude: " + error);
            return position;
        }
        const UtmProjectionHandle projection = CreateGeoReferenceProjection(geo);
        if (!projection) {
            position.status = Status::NotFound(
                "the coordinate system of the image is not known, so a latitude and longitude cannot be placed");
            return position;
        }
        if (!GeographicToProjected(projection.get(), longitude, latitude, position.groundX, position.groundY)) {
            position.status = Status::InvalidArgument("the image's coordinate system gives no ground position there");
            return position;
        }
    }
    if (!PixelOfGround(geo, position.groundX, position.groundY, position.pixel.column, position.pixel.row)) {
        position.status = Status::InvalidArgument("the image has no geo-reference to place a position with");
        return position;
    }
    // Pixel (c, r) covers c - 0.5 to c + 0.5 across.
    position.inside = position.pixel.column >= -0.5 && position.pixel.column <= width - 0.5 &&
                      position.pixel.row >= -0.5 && position.pixel.row <= height - 0.5;
    return position;
}
