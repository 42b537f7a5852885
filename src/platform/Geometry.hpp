/*
 * Plain value types for positions, extents and rectangles in double precision. A rectangle stores
 * its origin and size and derives its far edges and centre on each call, so they cannot go stale.
 * Equality is exact, with no rounding tolerance.
 */
#pragma once

#include <algorithm>

namespace velmora {

// Screen-point geometry types. Unless the name states another space, values are in accessibility
// coordinates: global, (0, 0) at the primary screen's top-left corner, y increasing down.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double area() const { return size.width * size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The far edges are excluded, so of two rectangles side by side only one claims a point on the
    // shared edge: x = 10 is outside 0 to 10 but inside 10 to 20.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Strict comparisons mean that rectangles which merely touch do not intersect.
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
               o.minY() < maxY();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect makeRect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

}  // namespace velmora
