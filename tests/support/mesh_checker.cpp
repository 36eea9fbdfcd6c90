// The shared mesh-invariant checker of the end-to-end tests.
#include "support/mesh_checker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace brindor_test {

// Puts each failure on a line of its own; a report without failures gives an empty string.
std::string check_report::text() const {
  std::string out;
  for (const std::string& f : failures) {
    out += f;
    out += '\n';
  }
  return out;
}

namespace {

// One use of an undirected edge by an element side.
struct edge_use {
  // The element and side say where the edge was met. The direction is kept because the edge key
  // drops it, and the conformity check needs it to compare two neighbours.
  std::uint32_t element;
  std::uint32_t side;
  bool forward;  // the side runs from the lower to the higher node id
};

using edge_key = std::pair<std::uint32_t, std::uint32_t>;

// Puts the lower id first, so the two elements beside an edge find the same map entry though they
// run along it in opposite directions.
edge_key key_of(std::uint32_t a, std::uint32_t b) { return a < b ? edge_key{a, b} : edge_key{b, a}; }

// Twice the signed area of triangle p, q, r: positive when r lies to the left of the line from p
// to q, 0 when the three are in line.
double cross(const double* p, const double* q, const double* r) {
  return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
}

// Side k of an element, as the neighbour table numbers it: side k of a triangle is
// opposite node k; side k of a quadrangle joins nodes k and k+1.
std::pair<std::uint32_t, std::uint32_t> side_nodes(const std::uint32_t* c, std::size_t n, std::size_t k) {
  // Both forms return the nodes in the element's own turning order, which the direction test
  // relies on. Side 0 of a triangle runs from node 1 to node 2.
  if (n == 3) return {c[(k + 1) % 3], c[(k + 2) % 3]};
  return {c[k], c[(k + 1) % 4]};
}

// Only records the message and returns, so one run can gather many failures; a caller that cannot
// go on has to return or skip by itself.
template <class... Args>
void fail(check_report& r, Args&&... args) {
  std::ostringstream s;
  (s << ... << args);
  r.failures.push_back(s.str());
}

// Corner nodes of element e of a connectivity table and their count (3 or 4).
std::size_t corners_of(std::span<const std::uint32_t> elements, std::size_t rows, std::size_t e, std::uint32_t out[4]) {
  // Only the fourth row may be NONE, marking a triangle. A NONE in an earlier row is passed on as
  // a node id, for the range check to report.
  std::size_t n = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    const std::uint32_t v = elements[rows * e + k];
    if (k == 3 && v == NONE) break;
    out[n++] = v;
  }
  return n;
}
std::size_t corners(const mesh_arrays& m, std::size_t e, std::uint32_t out[4]) {
  return corners_of(m.elements, m.rows, e, out);
}

// A convex piece of an element (the element itself, or one of the two triangles of a
// quadrangle with a reflex corner), with its bounding box.
struct piece {
  // Coordinates are copied in, so a piece does not depend on the mesh arrays. Only the first n
  // rows of p are filled, and they must run counter-clockwise round a convex shape.
  std::uint32_t element;
  std::size_t n;
  double p[4][2];
  double lo[2], hi[2];
  double diameter;
};

piece make_piece(std::uint32_t e, const double* const* p, const std::size_t* order, std::size_t n) {
  piece c{};
  c.element = e;
  c.n = n;
  // The box starts inside out, so the first corner sets both of its ends.
  c.lo[0] = c.lo[1] = std::numeric_limits<double>::infinity();
  c.hi[0] = c.hi[1] = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; ++k)
    for (int d = 0; d < 2; ++d) {
      c.p[k][d] = p[order[k]][d];
      c.lo[d] = std::min(c.lo[d], c.p[k][d]);
      c.hi[d] = std::max(c.hi[d], c.p[k][d]);
    }
  // The diagonal of the box, which is never less than the true diameter of the piece; it only
  // scales the overlap tolerance.
  c.diameter = std::hypot(c.hi[0] - c.lo[0], c.hi[1] - c.lo[1]);
  return c;
}

// How deep the interiors of two convex counter-clockwise pieces overlap: the smallest
// overlap of their projections on the edge normals of either (separating axis test); 0 or
// less when an edge line separates them.
double overlap_depth(const piece& a, const piece& b) {
  // Starts at infinity and can only shrink: a single edge normal on which the projections do not
  // overlap is enough to separate convex pieces.
  double depth = std::numeric_limits<double>::infinity();
  for (const piece* s : {&a, &b})
    for (std::size_t k = 0; k < s->n; ++k) {
      const double* u = s->p[k];
      const double* v = s->p[(k + 1) % s->n];
      const double nx = -(v[1] - u[1]), ny = v[0] - u[0];
      const double len = std::hypot(nx, ny);
      // An edge without length has no normal. Written as a negated comparison, the test also skips
      // a NaN length.
      if (!(len > 0.0)) continue;
      double amin = std::numeric_limits<double>::infinity(), amax = -amin, bmin = amin, bmax = -amin;
      for (std::size_t i = 0; i < a.n; ++i) {
        // Dividing by the length of the normal makes the result a distance in mesh units, so the
        // depths from long and short edges can be compared.
        const double t = (a.p[i][0] * nx + a.p[i][1] * ny) / len;
        amin = std::min(amin, t);
        amax = std::max(amax, t);
      }
      for (std::size_t i = 0; i < b.n; ++i) {
        const double t = (b.p[i][0] * nx + b.p[i][1] * ny) / len;
        bmin = std::min(bmin, t);
        bmax = std::max(bmax, t);
      }
      // Intervals [0, 1] and [0.75, 2] give 1 - 0.75 = 0.25. Pieces that only touch give 0, and a
      // gap gives a negative value.
      depth = std::min(depth, std::min(amax, bmax) - std::max(amin, bmin));
    }
  return depth;
}

}  // namespace

// Collects the sides that use each edge, then links the elements of edges that have exactly two.
// For triangles (0,1,2) and (0,2,3), the edge (0,2) is side 1 of the first and side 2 of the
// second, so those two slots name each other's element. Node ids serve only as map keys, so they
// need not be in range.
std::vector<std::uint32_t> rebuild_neighbors(std::span<const std::uint32_t> elements, std::size_t rows) {
  // Slots not set below stay NONE: outer edges, edges with three or more users, and the unused
  // fourth slot of a triangle.
  std::vector<std::uint32_t> table(elements.size(), NONE);
  if (rows != 3 && rows != 4) return table;
  const std::size_t count = elements.size() / rows;
  std::map<edge_key, std::vector<std::pair<std::uint32_t, std::uint32_t>>> uses;
  for (std::size_t e = 0; e < count; ++e) {
    std::uint32_t c[4];
    const std::size_t n = corners_of(elements, rows, e, c);
    for (std::size_t k = 0; k < n; ++k) {
      const auto [a, b] = side_nodes(c, n, k);
      uses[key_of(a, b)].emplace_back(std::uint32_t(e), std::uint32_t(k));
    }
  }
  for (const auto& [edge, list] : uses) {
    if (list.size() != 2) continue;
    // Each slot sits at rows * element + side and receives the other element of the pair.
    table[rows * list[0].first + list[0].second] = list[1].first;
    table[rows * list[1].first + list[1].second] = list[0].first;
  }
  return table;
}

check_report check_neighbors(std::span<const std::uint32_t> elements, std::size_t rows,
                             std::span<const std::uint32_t> neighbors) {
  check_report report;
  // The remainder is taken only once rows is known to be 3 or 4, so a row count of 0 cannot divide
  // by zero.
  if ((rows != 3 && rows != 4) || elements.size() % rows) {
    fail(report, "connectivity of ", elements.size(), " entries is not whole columns of ", rows, " rows");
    return report;
  }
  if (neighbors.size() != elements.size()) {
    fail(report, "neighbour table has ", neighbors.size(), " entries for ", elements.size());
    return report;
  }
  // The comparison is exact, so an edge shared by more than two elements has to be NONE in the
  // given table as well.
  const std::vector<std::uint32_t> expected = rebuild_neighbors(elements, rows);
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (neighbors[i] != expected[i])
      fail(report, "element ", i / rows, " side ", i % rows, " neighbour ", neighbors[i], ", rebuilt ", expected[i]);
  return report;
}

// Returns early only for array layouts that would make the later indexing wrong. Other faults are
// recorded and the checks go on, so one broken element can lead to several messages.
check_report check_mesh(const mesh_arrays& m, const check_options& options) {
  check_report report;
  if (m.rows != 3 && m.rows != 4) {
    fail(report, "connectivity has ", m.rows, " rows");
    return report;
  }
  if (m.pos.size() % 2 || m.elements.size() % m.rows || m.boundary.size() % 2 || m.hard.size() % 2) {
    fail(report, "array sizes are not whole columns");
    return report;
  }
  if (!m.neighbors.empty() && m.neighbors.size() != m.elements.size()) {
    fail(report, "neighbour table has ", m.neighbors.size(), " entries for ", m.elements.size());
    return report;  // the checks below index it by element
  }
  const std::size_t nodes = m.pos.size() / 2;
  const std::size_t elements = m.elements.size() / m.rows;

  // Filled in the element loop and read by the later checks: the edges with their users, the nodes
  // in use, and the convex pieces for the overlap test.
  std::map<edge_key, std::vector<edge_use>> uses;
  std::vector<bool> used(nodes, false);
  std::vector<piece> pieces;
  double area = 0.0;
  for (std::size_t e = 0; e < elements; ++e) {
    std::uint32_t c[4];
    const std::size_t n = corners(m, e, c);
    bool ids_ok = true;
    for (std::size_t k = 0; k < n; ++k)
      if (c[k] >= nodes) {
        fail(report, "element ", e, " node ", k, " = ", c[k], " out of range");
        ids_ok = false;
      }
    // An element with a bad id is left out entirely: it adds no edges, area or used nodes. Its
    // neighbours' shared edges then look like outer edges, which can cause further messages.
    if (!ids_ok) continue;
    for (std::size_t k = 0; k < n; ++k) used[c[k]] = true;
    bool distinct = true;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        if (c[a] == c[b]) {
          fail(report, "element ", e, " repeats node ", c[a]);
          distinct = false;
        }
    const double* p[4];
    for (std::size_t k = 0; k < n; ++k) p[k] = &m.pos[2 * c[k]];
    // Shoelace sum over the corners in order: a unit square taken counter-clockwise gives 2, a
    // clockwise one -2.
    double twice_area = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double* q = p[(k + 1) % n];
      twice_area += p[k][0] * q[1] - q[0] * p[k][1];
    }
    // A NaN coordinate makes this false as well, so such an element is reported here.
    const bool ccw = twice_area > 0.0;
    if (!ccw) fail(report, "element ", e, " is not counter-clockwise (area ", twice_area / 2, ")");
    std::size_t reflex = n;  // the reflex corner of a quadrangle, n when it has none
    if (n == 4)
      for (std::size_t k = 0; k < 4; ++k)
        if (!(cross(p[(k + 3) % 4], p[k], p[(k + 1) % 4]) > 0.0)) {
          // The test also catches a straight corner, where the cross product is 0. The option only
          // decides whether it is reported; the corner is remembered either way, because the split
          // below needs it.
          if (options.convex_quads) fail(report, "quadrangle ", e, " corner ", k, " is not convex");
          if (reflex == n) reflex = k;
        }
    // The signed value is added, so a clockwise element lowers the total and also shows up in the
    // area check.
    area += twice_area / 2;
    for (std::size_t k = 0; k < n; ++k) {
      const auto [a, b] = side_nodes(c, n, k);
      // Edges are recorded even for elements that the overlap test leaves out, so the conformity
      // check still sees them.
      uses[key_of(a, b)].push_back({std::uint32_t(e), std::uint32_t(k), a < b});
    }
    // The overlap test needs convex counter-clockwise pieces.
    bool finite = true;
    for (std::size_t k = 0; k < n; ++k) finite = finite && std::isfinite(p[k][0]) && std::isfinite(p[k][1]);
    if (!ccw || !distinct || !finite) continue;
    if (reflex == n) {
      // For a triangle the fourth index is not used, since make_piece reads only n of them.
      const std::size_t order[4] = {0, 1, 2, 3};
      pieces.push_back(make_piece(std::uint32_t(e), p, order, n));
    } else {
      const std::size_t k = reflex;
      // The cut runs from the reflex corner to the one opposite, the diagonal that stays inside
      // the quadrangle. For k = 1 the pieces are (1,2,3) and (1,3,0).
      const std::size_t first[3] = {k, (k + 1) % 4, (k + 2) % 4}, second[3] = {k, (k + 2) % 4, (k + 3) % 4};
      pieces.push_back(make_piece(std::uint32_t(e), p, first, 3));
      pieces.push_back(make_piece(std::uint32_t(e), p, second, 3));
    }
  }

  // Conformity.
  std::map<edge_key, int> once;
  // Sorts edges by their number of users: more than two is a failure, two must be consistent, and
  // one makes the edge part of the outer boundary.
  for (const auto& [edge, list] : uses) {
    if (list.size() > 2) {
      fail(report, "edge (", edge.first, ",", edge.second, ") is in ", list.size(), " elements");
      continue;
    }
    // Two counter-clockwise neighbours run along their common edge in opposite directions. The
    // same direction means that one is turned over or that both lie on the same side.
    if (list.size() == 2 && list[0].forward == list[1].forward)
      fail(report, "edge (", edge.first, ",", edge.second, ") has the same orientation in elements ", list[0].element,
           " and ", list[1].element);
    // The value counts how often the given boundary lists this edge, starting from 0.
    if (list.size() == 1) once[edge] = 0;
  }
  // Neighbour entries, as the elements give them.
  if (!m.neighbors.empty()) {
    const check_report n = check_neighbors(m.elements, m.rows, m.neighbors);
    report.failures.insert(report.failures.end(), n.failures.begin(), n.failures.end());
  }

  // Boundary and hard edges kept.
  for (std::size_t i = 0; i + 1 < m.boundary.size(); i += 2) {
    // The direction in which the boundary lists an edge does not matter, as the key is sorted.
    const edge_key k = key_of(m.boundary[i], m.boundary[i + 1]);
    auto it = once.find(k);
    if (it == once.end())
      fail(report, "boundary edge (", k.first, ",", k.second, ") is not an edge of one element");
    else
      it->second++;
  }
  for (std::size_t i = 0; i + 1 < m.hard.size(); i += 2) {
    const edge_key k = key_of(m.hard[i], m.hard[i + 1]);
    // A hard edge only has to exist in the mesh; it may lie inside or on the outer boundary.
    if (!uses.count(k)) fail(report, "hard edge (", k.first, ",", k.second, ") is not a mesh edge");
  }
  // The reverse of the loop above: an outer edge still at 0 was never listed. An empty boundary
  // list switches this off, as it would otherwise fail on every outer edge.
  if (options.boundary_is_exact && !m.boundary.empty())
    for (const auto& [edge, count] : once)
      if (count == 0) fail(report, "edge (", edge.first, ",", edge.second, ") lies on the mesh boundary but is no boundary edge");

  // Used nodes sorted by position: seams and T-junctions.
  std::vector<std::uint32_t> by_x;
  // Non-finite positions are left out because a NaN would break the ordering that std::sort
  // requires.
  for (std::size_t v = 0; v < nodes; ++v)
    if (used[v] && std::isfinite(m.pos[2 * v]) && std::isfinite(m.pos[2 * v + 1])) by_x.push_back(std::uint32_t(v));
  auto x_of = [&](std::uint32_t v) { return m.pos[2 * v]; };
  auto y_of = [&](std::uint32_t v) { return m.pos[2 * v + 1]; };
  std::sort(by_x.begin(), by_x.end(), [&](std::uint32_t a, std::uint32_t b) {
    // Nodes at the same position end up next to each other, so the scan below need only compare
    // neighbours in the list. The id settles ties and keeps the messages in a fixed order.
    return x_of(a) != x_of(b) ? x_of(a) < x_of(b) : (y_of(a) != y_of(b) ? y_of(a) < y_of(b) : a < b);
  });
  for (std::size_t i = 0; i + 1 < by_x.size(); ++i) {
    const std::uint32_t a = by_x[i], b = by_x[i + 1];
    // Compares exactly, so nodes that are merely very close are not reported here.
    if (x_of(a) == x_of(b) && y_of(a) == y_of(b)) fail(report, "nodes ", a, " and ", b, " coincide (a seam)");
  }
  // Only edges with one user are tested: at a T-junction the long edge belongs to one element,
  // while the elements across it use its parts.
  for (const auto& [edge, count] : once) {
    const std::uint32_t a = edge.first, b = edge.second;
    if (a >= nodes || b >= nodes || !used[a] || !used[b]) continue;
    const double ax = x_of(a), ay = y_of(a), dx = x_of(b) - ax, dy = y_of(b) - ay;
    const double len2 = dx * dx + dy * dy;
    if (!(len2 > 0.0)) continue;
    const double x_lo = std::min(ax, ax + dx), x_hi = std::max(ax, ax + dx);
    // A binary search finds the first node at or right of the edge's left end, and the scan stops
    // past its right end. This avoids testing every node against every edge.
    auto it = std::lower_bound(by_x.begin(), by_x.end(), x_lo, [&](std::uint32_t v, double x) { return x_of(v) < x; });
    for (; it != by_x.end() && x_of(*it) <= x_hi; ++it) {
      const std::uint32_t v = *it;
      if (v == a || v == b) continue;
      const double px = x_of(v) - ax, py = y_of(v) - ay;
      // Position along the edge, 0 at a and 1 at b. For the edge from (0,0) to (2,0), node (1,0)
      // gives 2 / 4 = 0.5 at distance 0 and is reported.
      const double t = (px * dx + py * dy) / len2;
      const double off = std::fabs(px * dy - py * dx) / std::sqrt(len2);  // distance from the line
      // Both tolerances are relative to the edge length. Nodes almost at an end are not counted as
      // inside the edge.
      if (t > 1e-9 && t < 1.0 - 1e-9 && off <= 1e-9 * std::sqrt(len2))
        fail(report, "node ", v, " lies inside edge (", a, ",", b, "), which one element uses (a T-junction)");
    }
  }

  // Area covered twice.
  std::sort(pieces.begin(), pieces.end(), [](const piece& a, const piece& b) {
    // Ordering by left edge lets the inner loop stop at the first piece that starts at or beyond
    // the right edge of piece i, as no later one can reach back to it.
    return a.lo[0] != b.lo[0] ? a.lo[0] < b.lo[0] : a.element < b.element;
  });
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::size_t j = i + 1; j < pieces.size() && pieces[j].lo[0] < pieces[i].hi[0]; ++j) {
      const piece& a = pieces[i];
      const piece& b = pieces[j];
      // The two halves of a split quadrangle are not compared with each other, and boxes that are
      // apart in y skip the costly test.
      if (a.element == b.element || b.lo[1] >= a.hi[1] || a.lo[1] >= b.hi[1]) continue;
      // A margin for the rounding of the projections of shared corners and sides: relative
      // to the elements' size and to the size of their coordinates.
      const double magnitude = std::max({std::fabs(a.lo[0]), std::fabs(a.lo[1]), std::fabs(a.hi[0]),
                                         std::fabs(a.hi[1]), std::fabs(b.lo[0]), std::fabs(b.lo[1]),
                                         std::fabs(b.hi[0]), std::fabs(b.hi[1])});
      const double depth = overlap_depth(a, b);
      // The larger of the two margins counts. For elements of size 1 at coordinates near 1e6 they
      // are 1e-9 and 1e-7, so the coordinate part decides.
      if (depth > std::max(1e-9 * std::max(a.diameter, b.diameter), 1e-13 * magnitude))
        fail(report, "elements ", std::min(a.element, b.element), " and ", std::max(a.element, b.element),
             " overlap (depth ", depth, ")");
    }

  // Nodes below nodes_used_from may be unused without a failure.
  for (std::size_t v = options.nodes_used_from; v < nodes; ++v)
    if (!used[v]) fail(report, "node ", v, " is in no element");

  // A negative expected area turns the check off. The tolerance is relative for areas above 1 and
  // absolute below, and the negated comparison makes a NaN area fail.
  if (options.expected_area >= 0.0 &&
      !(std::fabs(area - options.expected_area) <= options.area_tolerance * std::max(1.0, std::fabs(options.expected_area))))
    fail(report, "area ", area, ", expected ", options.expected_area);
  return report;
}

// Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with the same bits are equal. Empty
// spans return early because their data pointer may be null, which memcmp must not be given.
bool bitwise_equal(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool bitwise_equal(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(std::uint32_t)) == 0);
}

}  // namespace brindor_test
